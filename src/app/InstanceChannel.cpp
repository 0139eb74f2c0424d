#include "InstanceChannel.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brc {

namespace {

// What a running instance says first to every launch of its user.
const QByteArray greeting = QByteArrayLiteral("ready");

// Whether the folder is a real folder (not a link) that only this user can enter.
bool isPrivateFolder(const QString& folder)
{
    struct stat info;
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// Whether something answers on the socket at `path`: a live owner, busy or not, is connected to
// by the system even while its own loop does not look; only a socket nobody listens on refuses.
bool someoneListens(const QString& path)
{
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(500))
        return true;
    return probe.error() != QLocalSocket::ConnectionRefusedError &&
           probe.error() != QLocalSocket::ServerNotFoundError;
}

} // namespace

bool peerIsThisUser(qintptr socketDescriptor)
{
    struct ucred peer {};
    socklen_t size = sizeof(peer);
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    return peer.uid == ::getuid();
}

InstanceChannel::InstanceChannel(QString socketPath, QObject* parent)
    : QObject(parent), m_path(std::move(socketPath))
{
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (!peerIsThisUser(socket->socketDescriptor())) {
                socket->abort();
                continue;
            }
            // A launch sends its paths only once this instance greets it: one that gave up waiting
            // (and told the user nothing was opened) leaves nothing here to be opened later.
            socket->write(greeting);
            socket->flush();
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                QDataStream in(socket);
                in.startTransaction();
                QStringList paths;
                in >> paths;
                if (!in.commitTransaction())
                    return; // not all of it has arrived yet
                socket->write("ok");
                socket->flush();
                emit pathsReceived(paths);
            });
        }
    });
}

std::optional<QString> InstanceChannel::privateRuntimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return isPrivateFolder(runtime) ? std::optional(runtime) : std::nullopt;
    // Without one: a folder of this program's own in the temp folder, made private here, and used
    // only when it is a real folder of this user that nobody else can enter.
    const QString folder = QDir::tempPath() + QStringLiteral("/brindlecast-") + QString::number(::getuid());
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    return isPrivateFolder(folder) ? std::optional(folder) : std::nullopt;
}

std::optional<QString> InstanceChannel::socketPathFor(const QString& supportFolder)
{
    const std::optional<QString> folder = privateRuntimeFolder();
    if (!folder)
        return std::nullopt;
    const QString canonical = QFileInfo(supportFolder).canonicalFilePath();
    const QString name =
        canonical.isEmpty() ? QDir::cleanPath(QFileInfo(supportFolder).absoluteFilePath()) : canonical;
    const QByteArray digest = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex();
    return *folder + QStringLiteral("/brindlecast-") + QString::fromLatin1(digest.left(16)) +
           QStringLiteral(".socket");
}

bool InstanceChannel::handOver(const QStringList& paths, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // Someone else's listener would learn what this user opens, and keep this launch from starting.
    if (!peerIsThisUser(socket.socketDescriptor())) {
        socket.abort();
        return false;
    }
    while (socket.bytesAvailable() < greeting.size())
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    if (socket.read(greeting.size()) != greeting)
        return false;
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out << paths;
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    return socket.waitForReadyRead(timeoutMs) && socket.readAll() == "ok";
}

bool InstanceChannel::listen()
{
    // The socket is bound where it stands, so that a name already taken stays taken (the access
    // options would bind elsewhere and rename over it); its folder is private already.
    m_server.setSocketOptions(QLocalServer::NoOptions);
    if (QFileInfo(m_path).exists() || QFileInfo(m_path).isSymLink()) {
        if (someoneListens(m_path))
            return false;
        // A socket left by an instance that crashed: nobody answers on it, so take it over.
        QLocalServer::removeServer(m_path);
    }
    return m_server.listen(m_path);
}

} // namespace brc

#include "moc_InstanceChannel.cpp"
