#pragma once
// Logging out (SIGTERM), Ctrl+C in a terminal (SIGINT) and a closed terminal (SIGHUP) end the
// program the way quitting from the menu does, so that what is unsaved is saved and the channel
// for later launches is taken down. The signal handler only writes a byte; the quit itself runs
// on the GUI thread.

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace brc {

class QuitSignals final : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; the previous ones come back when the object goes.
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

signals:
    // One of the signals arrived (on the GUI thread).
    void quitRequested(int signal);

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace brc
