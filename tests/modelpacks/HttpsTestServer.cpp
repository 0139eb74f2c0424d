/*
 * Runs a small HTTPS server on a thread of its own, so that the test's thread can download from it
 * at the same time. The constructor makes the certificates, starts the thread and waits until the
 * worker listens, so the port is known once it returns. For each connection the worker gathers
 * bytes up to the blank line that ends the request head, looks the path up among the routes,
 * writes a header and then feeds the body to the socket piece by piece. The test's thread and the
 * server thread share the routes and the records of what was asked and sent, under the worker's
 * lock.
 */
#include "HttpsTestServer.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace brc::test {

namespace {

struct Credentials {
    QSslCertificate authority;
    QSslCertificate certificate;
    QSslKey key;
};

// A test authority and a server certificate for 127.0.0.1 and localhost, made once.
const Credentials& credentials()
{
    // A static local is initialised once even when several threads arrive together. All files are
    // read into memory before the lambda returns, because the temporary folder goes with it.
    static const Credentials made = [] {
        QTemporaryDir dir;
        const auto run = [&](const QStringList& arguments) {
            QProcess openssl;
            openssl.setWorkingDirectory(dir.path());
            openssl.start(QStringLiteral("openssl"), arguments);
            openssl.waitForFinished(30000);
            if (openssl.exitCode() != 0)
                qFatal("openssl could not make the test certificates: %s",
                       openssl.readAllStandardError().constData());
        };
        QFile ext(dir.filePath("ext.cnf"));
        ext.open(QIODevice::WriteOnly);
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                  "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
        ext.close();
        // The order matters: the authority comes first, because the last command signs the
        // server's request with ca.key and ca.pem.
        run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Brindlecast Test Authority", "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"});
        run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             "server.key", "-out", "server.csr", "-subj", "/CN=localhost"});
        run({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
             "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf"});
        const auto read = [&](const char* name) {
            QFile file(dir.filePath(name));
            file.open(QIODevice::ReadOnly);
            return file.readAll();
        };
        // The key type must match the "ec" keys made above; a key read as another algorithm comes
        // out null.
        return Credentials{QSslCertificate(read("ca.pem")), QSslCertificate(read("server.pem")),
                           QSslKey(read("server.key"), QSsl::Ec)};
    }();
    return made;
}

} // namespace

// Lives on the server thread: accepts connections and answers one request each.
class HttpsTestServer::Worker : public QObject {
public:
    // Guards routes, sent and asked, which both threads use. The server pointer needs no lock, as
    // only the worker's own functions touch it.
    mutable QMutex lock;
    QHash<QString, Route> routes;
    QHash<QString, qint64> sent;
    QHash<QString, QList<QByteArray>> asked;
    QSslServer* server = nullptr;

    quint16 listen()
    {
        // Made here and not in a constructor, because listen() runs on the server thread and a
        // child must belong to the same thread as its parent.
        server = new QSslServer(this);
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(credentials().certificate);
        config.setPrivateKey(credentials().key);
        config.setProtocol(QSsl::TlsV1_2OrLater);
        server->setSslConfiguration(config);
        QObject::connect(server, &QSslServer::pendingConnectionAvailable, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (auto* socket = qobject_cast<QSslSocket*>(server->nextPendingConnection()))
                accept(socket);
        });
        // Port 0 lets the system pick a free port, so test programs running side by side do not
        // collide.
        server->listen(QHostAddress::LocalHost, 0);
        return server->serverPort();
    }

    void accept(QSslSocket* socket)
    {
        // A request head may arrive in several reads; the shared buffer lives as long as the
        // connection that captures it.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0 || socket->property("answered").toBool())
                return;
            // Set before answering, so that bytes arriving later on the same connection cannot
            // start a second answer.
            socket->setProperty("answered", true);
            answer(socket, buffer->left(end));
        });
    }

    void answer(QSslSocket* socket, const QByteArray& head)
    {
        const QList<QByteArray> lines = head.split('\n');
        // "GET /a HTTP/1.1" gives "/a". value() yields an empty string where a part is absent, so
        // a malformed line does not read out of bounds.
        const QString path = QString::fromLatin1(lines.value(0).split(' ').value(1));
        QByteArray range;
        // Splitting at the line feed leaves a carriage return on each line, which trimmed()
        // removes: "Range: bytes=500-" becomes "bytes=500-".
        for (const QByteArray& line : lines)
            if (line.toLower().startsWith("range:"))
                range = line.mid(6).trimmed();
        // The route is copied under the lock, so a later serve() for the path changes the next
        // answer and not one under way.
        Route route;
        {
            QMutexLocker guard(&lock);
            asked[path].append(range);
            if (!routes.contains(path)) {
                route.status = 404;
                route.body = "not here";
            } else {
                route = routes.value(path);
            }
        }
        auto source = std::make_shared<QFile>();
        qint64 size = route.body.size();
        if (!route.file.isEmpty()) {
            source->setFileName(route.file);
            source->open(QIODevice::ReadOnly);
            size = source->size();
        }
        qint64 offset = 0;
        int status = route.status;
        if (!range.isEmpty() && !route.etag.isEmpty() && range.startsWith("bytes=")) {
            // For "bytes=500-" the dash is at index 9, so three characters from index 6 give 500.
            // The end of the range is not read; the answer runs to the end of the body.
            offset = range.mid(6, range.indexOf('-') - 6).toLongLong();
            status = 206;
        }
        QByteArray header = "HTTP/1.1 " + QByteArray::number(status) + (status < 300 ? " OK" : " Error") +
                            "\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n";
        // With 1000 bytes and an offset of 400 this announces 600, and the range below reads
        // 400-999/1000.
        if (route.sendLength)
            header += "Content-Length: " + QByteArray::number(size - offset) + "\r\n";
        if (status == 206)
            header += "Content-Range: bytes " + QByteArray::number(offset) + "-" +
                      QByteArray::number(size - 1) + "/" + QByteArray::number(size) + "\r\n";
        if (!route.etag.isEmpty())
            header += "ETag: " + route.etag + "\r\nAccept-Ranges: bytes\r\n";
        socket->write(header + "\r\n");

        // The body goes out in chunks as the connection drains, so a client that stops reading
        // stops the sending.
        auto position = std::make_shared<qint64>(offset);
        // The lambda holds its own copies and shared pointers, because it runs again long after
        // answer() has returned.
        auto pump = [this, socket, source, route, path, size, position] {
            while (socket->bytesToWrite() + socket->encryptedBytesToWrite() < (256 << 10)) {
                qint64 end = size;
                // Counted from the start of the whole body, not from the range's offset: with a
                // limit of 300, a request resumed at 300 is dropped before any body byte.
                if (route.breakAfter >= 0)
                    end = std::min(end, route.breakAfter);
                if (*position >= end) {
                    if (route.breakAfter >= 0 && end < size)
                        socket->abort();
                    else
                        socket->disconnectFromHost();
                    return;
                }
                const qint64 count = std::min<qint64>(64 << 10, end - *position);
                QByteArray chunk;
                if (source->isOpen()) {
                    source->seek(*position);
                    chunk = source->read(count);
                } else {
                    chunk = route.body.mid(*position, count);
                }
                socket->write(chunk);
                *position += chunk.size();
                // Counts what was handed to the socket, which can be more than the client has
                // read.
                QMutexLocker guard(&lock);
                sent[path] += chunk.size();
            }
        };
        QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, pump);
        pump();
    }
};

HttpsTestServer::HttpsTestServer()
{
    credentials();
    // Made without a parent, since an object that has one cannot be moved to another thread.
    m_worker = new Worker;
    m_worker->moveToThread(&m_thread);
    m_thread.start();
    // Blocks until listen() has run, so m_port is set before any caller can read it and needs no
    // lock.
    QMetaObject::invokeMethod(
        m_worker, [this] { m_port = m_worker->listen(); }, Qt::BlockingQueuedConnection);
}

HttpsTestServer::~HttpsTestServer()
{
    // The worker, its server and its sockets must be destroyed on the thread they belong to, and
    // that needs the event loop still running; hence the deletion comes before quit().
    QMetaObject::invokeMethod(
        m_worker, [this] { delete m_worker; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

QList<QSslCertificate> HttpsTestServer::authorities() const
{
    return {credentials().authority};
}

QUrl HttpsTestServer::url(const QString& path) const
{
    // The path follows the port directly, so it has to begin with a slash.
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(path));
}

void HttpsTestServer::serve(const QString& path, const Route& route)
{
    QMutexLocker guard(&m_worker->lock);
    m_worker->routes.insert(path, route);
}

qint64 HttpsTestServer::bytesSent(const QString& path) const
{
    QMutexLocker guard(&m_worker->lock);
    return m_worker->sent.value(path);
}

QList<QByteArray> HttpsTestServer::ranges(const QString& path) const
{
    QMutexLocker guard(&m_worker->lock);
    return m_worker->asked.value(path);
}

} // namespace brc::test
