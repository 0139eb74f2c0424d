/*
 * Turns three termination signals into a Qt signal on the event loop. The handler writes the
 * signal number into one end of a socket pair; a notifier on the other end reads it back and emits
 * quitRequested. The pair and the former signal actions are file-wide, so only one object at a
 * time can use them.
 */
#include "QuitSignals.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace brc {

namespace {

constexpr std::array<int, 3> quitSignals{SIGTERM, SIGINT, SIGHUP};
int pipeEnds[2] = {-1, -1};
std::array<struct sigaction, quitSignals.size()> previous{};

void onSignal(int signal)
{
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[0], &byte, 1);
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipeEnds) != 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(pipeEnds[1], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        if (::read(pipeEnds[1], &byte, 1) == 1)
            emit quitRequested(int(byte));
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < quitSignals.size(); ++i)
        ::sigaction(quitSignals[i], &action, &previous[i]);
}

QuitSignals::~QuitSignals()
{
    if (!m_notifier)
        return;
    // The former actions come back first, so that a later signal does not reach onSignal once the
    // descriptors are closed.
    for (size_t i = 0; i < quitSignals.size(); ++i)
        ::sigaction(quitSignals[i], &previous[i], nullptr);
    m_notifier.reset();
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

} // namespace brc

#include "moc_QuitSignals.cpp"
