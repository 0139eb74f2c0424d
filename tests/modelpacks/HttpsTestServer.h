#pragma once
// A loopback HTTPS server for the download tests and benchmarks: it runs on its own thread with a
// certificate of its own test authority (made with openssl once per process), serves routes the
// test sets up, and counts what it sent.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSslCertificate>
#include <QString>
#include <QThread>
#include <QUrl>
#include <memory>

namespace brc::test {

class HttpsTestServer {
public:
    struct Route {
        Route(int status = 200, QByteArray body = {}, QString file = {}, bool sendLength = true,
              qint64 breakAfter = -1, QByteArray etag = {})
            : status(status), body(std::move(body)), file(std::move(file)), sendLength(sendLength),
              breakAfter(breakAfter), etag(std::move(etag))
        {
        }
        int status = 200;
        QByteArray body;        // or:
        QString file;           // a file streamed from disk
        bool sendLength = true; // Content-Length header
        qint64 breakAfter = -1; // drop the connection after this many body bytes
        QByteArray etag;        // with Range support when set
    };

    HttpsTestServer();
    ~HttpsTestServer();

    // The server's authority, for NetworkTransport.
    QList<QSslCertificate> authorities() const;
    QUrl url(const QString& path) const;

    void serve(const QString& path, const Route& route);
    // Body bytes handed to the connections of the path so far.
    qint64 bytesSent(const QString& path) const;
    // The Range headers the path was asked with, in order ("" for none).
    QList<QByteArray> ranges(const QString& path) const;

    class Worker;

private:
    QThread m_thread;
    Worker* m_worker = nullptr;
    quint16 m_port = 0;
};

} // namespace brc::test
