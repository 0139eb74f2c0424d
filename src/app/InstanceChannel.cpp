#include "InstanceChannel.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QLocalSocket>
#include <unistd.h>

namespace brc {

InstanceChannel::InstanceChannel(QString name, QObject* parent) : QObject(parent), m_name(std::move(name))
{
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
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

QString InstanceChannel::defaultName(const QString& supportFolder)
{
    const QByteArray digest =
        QCryptographicHash::hash(supportFolder.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("brindlecast-%1-%2").arg(::getuid()).arg(QString::fromLatin1(digest.left(12)));
}

bool InstanceChannel::handOver(const QStringList& paths, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(timeoutMs))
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
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (m_server.listen(m_name))
        return true;
    // A name left behind by an instance that crashed: nobody answers on it, so take it over.
    QLocalServer::removeServer(m_name);
    return m_server.listen(m_name);
}

} // namespace brc
