#include "metadata/LimitedRun.h"

#include "TestSupport.h"

#include <QObject>
#include <QSemaphore>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

namespace brc {
namespace {

using test::waitUntil;
using Batch = QList<std::pair<int, QString>>;

// What a run handed to the GUI thread.
struct Seen {
    QList<Batch> batches;
    int ends = 0;
    QList<int> items() const
    {
        QList<int> all;
        for (const Batch& batch : batches)
            for (const auto& [item, output] : batch)
                all.append(item);
        return all;
    }
};

// Lets every job still running end and its results arrive.
void drain()
{
    for (int round = 0; round < 3; ++round) {
        fileWorkPool().waitForDone();
        QCoreApplication::processEvents();
    }
}

TEST(LimitedRun, everyItemArrivesOnceWithItsOwnOutputInTheOrderTheJobsFinished)
{
    // The first item's job ends only after every other item has arrived: the others do not wait
    // for it, and it arrives last.
    QObject owner;
    QList<int> items;
    for (int i = 0; i < 40; ++i)
        items.append(i);
    auto firstMayEnd = std::make_shared<QSemaphore>();
    Seen seen;
    runLimited<int, QString>(
        &owner, items, 3,
        [firstMayEnd](const int& item) {
            if (item == 0)
                firstMayEnd->acquire();
            return QString::number(item * 7);
        },
        [&](Batch&& batch) {
            seen.batches.append(batch);
            if (seen.items().size() == 39)
                firstMayEnd->release();
        },
        [] { return false; }, [&] { ++seen.ends; });
    ASSERT_TRUE(waitUntil([&] { return seen.ends == 1; }));
    drain();

    const QList<int> arrived = seen.items();
    ASSERT_EQ(arrived.size(), 40);
    EXPECT_EQ(arrived.last(), 0);
    QList<int> sorted = arrived;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, items);
    for (const Batch& batch : seen.batches)
        for (const auto& [item, output] : batch)
            EXPECT_EQ(output, QString::number(item * 7));
    EXPECT_EQ(seen.ends, 1);
}

TEST(LimitedRun, stoppingMidRunTakesNoMoreItemsDropsWhatIsLeftAndEndsOnce)
{
    QObject owner;
    QList<int> items;
    for (int i = 0; i < 100; ++i)
        items.append(i);
    auto mayEnd = std::make_shared<QSemaphore>();
    auto started = std::make_shared<std::atomic<int>>(0);
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    Seen seen;
    runLimited<int, QString>(
        &owner, items, 2,
        [mayEnd, started](const int& item) {
            ++*started;
            mayEnd->acquire();
            return QString::number(item);
        },
        [&](Batch&& batch) {
            seen.batches.append(batch);
            stopped->store(true);
        },
        [stopped] { return stopped->load(); }, [&] { ++seen.ends; });

    // One job ends; its worker may take the next item before the stop.
    mayEnd->release(1);
    ASSERT_TRUE(waitUntil([&] { return !seen.batches.isEmpty(); }));
    ASSERT_EQ(seen.items().size(), 1);
    // The jobs in flight end after the stop: nothing of theirs arrives and no worker goes on.
    mayEnd->release(100);
    ASSERT_TRUE(waitUntil([&] { return seen.ends == 1; }));
    drain();
    EXPECT_EQ(seen.batches.size(), 1);
    EXPECT_LE(started->load(), 3); // the two in flight, and at most one taken before the stop
    EXPECT_EQ(seen.ends, 1);
}

TEST(LimitedRun, nothingRunsOnTheGuiThreadOnceTheOwnerIsGone)
{
    auto owner = std::make_unique<QObject>();
    auto mayEnd = std::make_shared<QSemaphore>();
    Seen seen;
    runLimited<int, QString>(
        owner.get(), {1, 2, 3}, 2,
        [mayEnd](const int& item) {
            mayEnd->acquire();
            return QString::number(item);
        },
        [&](Batch&& batch) { seen.batches.append(batch); }, [] { return false; }, [&] { ++seen.ends; });
    owner.reset();
    mayEnd->release(3);
    drain();
    EXPECT_TRUE(seen.batches.isEmpty());
    EXPECT_EQ(seen.ends, 0);
}

TEST(LimitedRun, noItemsEndAtOnce)
{
    QObject owner;
    Seen seen;
    runLimited<int, QString>(
        &owner, {}, 6, [](const int&) { return QString(); },
        [&](Batch&& batch) { seen.batches.append(batch); }, [] { return false; }, [&] { ++seen.ends; });
    EXPECT_EQ(seen.ends, 1);
}

} // namespace
} // namespace brc
