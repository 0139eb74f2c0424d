#pragma once
// The bounded loop that dates and reads the files of a folder: at most `width` jobs at a time on
// a pool of its own, each result handed to a step on the GUI thread in the order the jobs finish,
// the next job started after each step. Stopping starts no more jobs and drops the results of the
// jobs still running.

#include <QCoreApplication>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QRunnable>
#include <QThreadPool>
#include <functional>
#include <memory>

namespace brc {

// The pool the per-file work runs on: six threads, apart from the global pool, so that slow
// files on a share do not hold up the program's other background work.
QThreadPool& fileWorkPool();

// Runs `job` for every item, at most `width` at once, off the GUI thread. For each finished job,
// unless `stopped()` holds by then, `step` gets the item and the output on the GUI thread, and
// then the next item is started (unless `stopped()` holds). `end` runs on the GUI thread once
// every started job has ended (at once for no items). Nothing runs on the GUI thread after
// `owner` is gone.
template <class Item, class Output>
void runLimited(QObject* owner, QList<Item> items, int width, std::function<Output(const Item&)> job,
                std::function<void(const Item&, Output&&)> step, std::function<bool()> stopped,
                std::function<void()> end)
{
    struct Run {
        QPointer<QObject> owner;
        QList<Item> items;
        qsizetype next = 0;
        int running = 0;
        int width = 1;
        std::function<Output(const Item&)> job;
        std::function<void(const Item&, Output&&)> step;
        std::function<bool()> stopped;
        std::function<void()> end;
    };
    auto run = std::make_shared<Run>();
    run->owner = owner;
    run->items = std::move(items);
    run->width = std::max(1, width);
    run->job = std::move(job);
    run->step = std::move(step);
    run->stopped = std::move(stopped);
    run->end = std::move(end);

    // Both run on the GUI thread.
    auto startMore = std::make_shared<std::function<void()>>();
    *startMore = [run, weakStart = std::weak_ptr<std::function<void()>>(startMore)] {
        while (!run->stopped() && run->running < run->width && run->next < run->items.size()) {
            const Item item = run->items.at(run->next++);
            ++run->running;
            auto startAgain = weakStart.lock();
            fileWorkPool().start([run, item, startAgain] {
                Output output = run->job(item);
                QCoreApplication* app = QCoreApplication::instance();
                if (!app)
                    return;
                QMetaObject::invokeMethod(
                    app,
                    [run, item, output = std::move(output), startAgain]() mutable {
                        --run->running;
                        if (!run->owner)
                            return;
                        if (!run->stopped()) {
                            run->step(item, std::move(output));
                            (*startAgain)();
                        }
                        if (run->running == 0 && (run->stopped() || run->next >= run->items.size()) &&
                            run->owner && run->end) {
                            auto end = std::move(run->end);
                            run->end = nullptr;
                            end();
                        }
                    },
                    Qt::QueuedConnection);
            });
        }
    };
    (*startMore)();
    if (run->running == 0 && run->end) {
        auto end = std::move(run->end);
        run->end = nullptr;
        end();
    }
}

} // namespace brc
