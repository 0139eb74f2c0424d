#pragma once
// When this device exchanges tags with the others through the shares: the other devices' tags
// are taken in at start-up and when the program becomes active (at most once a minute), this
// profile's tags are published after each of those and at quit, and tags files on the shares
// that could not be taken in are told to the user. The exchange itself is ShareExchange's.
// Lives on the GUI thread.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace brc {

class ShareExchange;

class ShareSyncController final : public QObject {
    Q_OBJECT
public:
    // How trouble found on the shares reaches the user.
    using Notify = std::function<void(const QString& title, const QString& detail)>;

    // How long quitting waits for the shares to take this device's unpublished tags.
    static constexpr int quitPublishWaitMs = 3000;
    // How long after one catch-up becoming active starts another.
    static constexpr double catchUpIntervalSeconds = 60;

    ShareSyncController(ShareExchange& shares, Notify notify, QObject* parent = nullptr);
    ~ShareSyncController() override;

    // Once the library is attached (later calls do nothing): takes the other devices' tags in,
    // then publishes this profile's, and publishes at quit from then on.
    void start();
    // Becoming active: the same catch-up, publishing only unpublished changes; nothing before
    // start, and nothing before the library is in (the catch-up then follows).
    void appDidBecomeActive();
    // Quitting: unpublished tags are written at once, waiting for the shares a few seconds at most.
    void publishAtQuit();

private:
    void catchUpAtStart();
    void collectThenPublish();

    ShareExchange& m_shares;
    bool m_started = false;
    bool m_activationWaits = false; // an activation waits for the library to be in
};

} // namespace brc
