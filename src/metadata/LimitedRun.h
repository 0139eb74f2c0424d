#pragma once
// The bounded loop that dates and reads the files of a folder: at most `width` workers on a pool
// of their own, each taking the next file as soon as it has finished one, so that no file waits
// for the GUI thread. Finished results are gathered and handed to the GUI thread in batches: as
// many as have finished since the last hand-over, at most one hand-over per `handOverInterval`
// while the run goes on (waking the GUI thread for every file cost the readers more than the
// reading of small files), the last one as soon as the last job has ended. Stopping starts no more
// jobs and drops the results not yet handed over.

#include <QCoreApplication>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace brc {

// The pool the per-file work runs on: six threads, apart from the global pool, so that slow
// files on a share do not hold up the program's other background work.
QThreadPool& fileWorkPool();

// The least time between two hand-overs of one run, but for the last.
inline constexpr std::chrono::milliseconds handOverInterval{15};

// Runs `job` for every item off the GUI thread, on at most `width` workers that each take the
// next item in the list's order as soon as they are done with one. Unless `stopped()` holds by
// then, `batch` gets on the GUI thread every finished item with its output, in the order the jobs
// finished, as many at once as have finished since the batch before; an item that finishes within
// `handOverInterval` of a batch waits for the rest of that time. Once `stopped()` holds no
// worker takes another item; `stopped` is asked on the workers too, so it must be safe on any
// thread. `end` runs on the GUI thread after the last batch, once every started job has ended (at
// once for no items). Nothing runs on the GUI thread after `owner` is gone.
template <class Item, class Output>
void runLimited(QObject* owner, QList<Item> items, int width, std::function<Output(const Item&)> job,
                std::function<void(QList<std::pair<Item, Output>>&&)> batch, std::function<bool()> stopped,
                std::function<void()> end)
{
    if (items.isEmpty()) {
        if (end)
            end();
        return;
    }
    struct Run {
        QPointer<QObject> owner;
        QList<Item> items;
        std::atomic<qsizetype> next = 0;
        std::function<Output(const Item&)> job;
        std::function<void(QList<std::pair<Item, Output>>&&)> batch;
        std::function<bool()> stopped;
        std::function<void()> end;

        std::mutex lock; // guards what follows
        QList<std::pair<Item, Output>> finished;
        // A hand-over waits in the GUI's queue or on its timer: workers post none but the last.
        bool handOverPending = false;
        int working = 0;

        // On the GUI thread: hands over what has finished, and ends the run after the last worker.
        // While workers remain, the next hand-over is due `handOverInterval` later.
        void handOver(const std::shared_ptr<Run>& self)
        {
            QList<std::pair<Item, Output>> taken;
            bool allEnded = false;
            {
                std::lock_guard hold(lock);
                taken.swap(finished);
                allEnded = working == 0;
                handOverPending = !allEnded && owner;
            }
            if (!owner)
                return;
            if (!allEnded)
                QTimer::singleShot(handOverInterval, owner.data(), [self] { self->handOverDue(self); });
            if (!taken.isEmpty() && !stopped())
                batch(std::move(taken));
            if (allEnded && end && owner) {
                auto last = std::move(end);
                end = nullptr;
                last();
            }
        }

        // On the GUI thread, a hand-over interval after the last: hands over what finished
        // meanwhile; when nothing did, the next finished item is posted at once.
        void handOverDue(const std::shared_ptr<Run>& self)
        {
            {
                std::lock_guard hold(lock);
                if (finished.isEmpty() && working > 0) {
                    handOverPending = false;
                    return;
                }
            }
            handOver(self);
        }
    };
    auto run = std::make_shared<Run>();
    run->owner = owner;
    run->items = std::move(items);
    run->job = std::move(job);
    run->batch = std::move(batch);
    run->stopped = std::move(stopped);
    run->end = std::move(end);

    // Called on a worker with the lock held: a hand-over takes whatever has finished by the time it
    // runs. The last worker posts one even while another is pending, so that the end never waits
    // out an interval.
    const auto postHandOver = [](const std::shared_ptr<Run>& run) {
        if (run->handOverPending && run->working > 0)
            return;
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        run->handOverPending = true;
        QMetaObject::invokeMethod(
            app, [run] { run->handOver(run); }, Qt::QueuedConnection);
    };
    const int workers = int(std::min<qsizetype>(std::max(1, width), run->items.size()));
    run->working = workers;
    for (int w = 0; w < workers; ++w)
        fileWorkPool().start([run, postHandOver] {
            for (;;) {
                if (run->stopped())
                    break;
                const qsizetype at = run->next.fetch_add(1);
                if (at >= run->items.size())
                    break;
                const Item& item = run->items.at(at);
                Output output = run->job(item);
                std::lock_guard hold(run->lock);
                run->finished.append({item, std::move(output)});
                postHandOver(run);
            }
            std::lock_guard hold(run->lock);
            --run->working;
            if (run->working == 0)
                postHandOver(run);
        });
}

} // namespace brc
