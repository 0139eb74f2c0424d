#pragma once
// Where file work on shares runs: threads of their own that the program never waits for when it
// ends, so that a network share that stops answering cannot keep the program from quitting.

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace brc {

// Runs the work on a share thread. Returns at once.
void runShareWork(std::function<void()> work);

// Every wait of runShareWorkAndWait returns at once from now on: the program is quitting.
void stopWaitingForShares();
bool stoppedWaitingForShares();

// Runs `work` on a share thread and waits for its result, at most `timeoutMs` (no limit for a
// negative value) and never once stopWaitingForShares was called. None when the wait ended
// first; the work then goes on by itself and its result is dropped.
template <class T> std::optional<T> runShareWorkAndWait(std::function<T()> work, int timeoutMs)
{
    struct Waiting {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<T> result;
    };
    auto waiting = std::make_shared<Waiting>();
    runShareWork([waiting, work = std::move(work)] {
        T result = work();
        std::lock_guard lock(waiting->mutex);
        waiting->result = std::move(result);
        waiting->done.notify_all();
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock lock(waiting->mutex);
    while (!waiting->result && !stoppedWaitingForShares()) {
        // Short slices: quitting is looked at without a signal of its own.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        if (timeoutMs >= 0) {
            if (std::chrono::steady_clock::now() >= deadline)
                break;
            until = std::min(until, deadline);
        }
        waiting->done.wait_until(lock, until);
    }
    return std::move(waiting->result);
}

// Runs `apply(*target)` on the GUI thread later, unless the target or the application is gone.
template <class T, class Apply> void postBack(QPointer<T> target, Apply apply)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [target, apply = std::move(apply)]() mutable {
            if (target)
                apply(*target);
        },
        Qt::QueuedConnection);
}

} // namespace brc
