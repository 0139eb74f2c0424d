#pragma once
// One Brindlecast per user: a second launch hands its paths to the running one over a local
// socket and exits.

#include <QLocalServer>
#include <QObject>
#include <QStringList>

namespace brc {

class InstanceChannel final : public QObject {
    Q_OBJECT
public:
    // `name` identifies the channel (one per user and support folder).
    explicit InstanceChannel(QString name, QObject* parent = nullptr);

    // Hands the paths to a running instance; true when one took them.
    bool handOver(const QStringList& paths, int timeoutMs = 2000);
    // Starts listening for later launches; false when the name cannot be taken.
    bool listen();

    static QString defaultName(const QString& supportFolder);

signals:
    // A later launch handed these over (absolute paths; possibly none, to bring the window up).
    void pathsReceived(const QStringList& paths);

private:
    QString m_name;
    QLocalServer m_server;
};

} // namespace brc
