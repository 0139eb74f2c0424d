#pragma once
// One Brindlecast per user and support folder: a second launch hands its paths to the running one
// over a local socket and exits.
//
// The socket lies in the user's own runtime folder ($XDG_RUNTIME_DIR, or a private folder of this
// program when that is not set), so no other user can take its name first; and each side checks
// that the other belongs to the same user before a path goes over it.

#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <optional>

namespace brc {

class InstanceChannel final : public QObject {
    Q_OBJECT
public:
    // `socketPath`: the full path of the channel's socket (see socketPathFor).
    explicit InstanceChannel(QString socketPath, QObject* parent = nullptr);

    // Hands the paths to the running instance; true when it took them. A listener of another user
    // is never told anything.
    bool handOver(const QStringList& paths, int timeoutMs = 2000);
    // Starts listening for later launches; false when the socket cannot be had. A socket left by an
    // instance that is gone is taken over; one whose owner still answers never is.
    bool listen();
    // Stops listening and takes the socket away.
    void close() { m_server.close(); }

    // The socket of the support folder: named after the folder as the file system knows it (a
    // trailing "/", "./" or a link name the same folder), in the user's runtime folder. None when
    // no folder only this user can enter is to be had.
    static std::optional<QString> socketPathFor(const QString& supportFolder);
    // The runtime folder socketPathFor uses; none when it is not private to this user.
    static std::optional<QString> privateRuntimeFolder();

signals:
    // A later launch handed these over (absolute paths; possibly none, to bring the window up).
    void pathsReceived(const QStringList& paths);

private:
    QString m_path;
    QLocalServer m_server;
};

// Whether the process at the other end of a connected local socket runs as this user.
bool peerIsThisUser(qintptr socketDescriptor);

} // namespace brc
