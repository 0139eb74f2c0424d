#include "library/TagStoreWriter.h"

#include "TestSupport.h"
#include "library/TagStore.h"

#include <QRandomGenerator>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace brc::detail {
extern int (*renameCall)(const char*, const char*);
extern void (*retryWait)(std::chrono::microseconds);
} // namespace brc::detail

using namespace brc;
using namespace brc::test;

namespace {

TagStore storeOfGeneration(quint64 generation)
{
    TagStore store;
    for (int i = 0; i < 50; ++i)
        store.insert(QString("/home/u/v/clip %1.mp4").arg(i), {QString("gen %1").arg(generation), "Beach"});
    return store;
}

// A write that waits at a gate the test opens, noting each write it makes.
struct GatedWrite {
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    bool open = false;
    std::vector<quint64> written; // the first tag of the first entry tells the generation

    TagStoreWriter::Write write()
    {
        return [this](const QString&, const TagTable& store) -> std::optional<QString> {
            std::unique_lock lock(mutex);
            ++entered;
            changed.notify_all();
            changed.wait(lock, [this] { return open; });
            written.push_back(store.value("/home/u/v/clip 0.mp4").value(0).mid(4).toULongLong());
            return std::nullopt;
        };
    }
    void waitUntilEntered(int count)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered >= count; });
    }
    void openGate()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

} // namespace

// The first snapshot is written at once, without waiting for more; the snapshots handed over
// while it is written fold into one more write, of the newest.
TEST(TagStoreWriter, StartsAtOnceAndFoldsTheEditsMadeMeanwhileIntoOneWrite)
{
    GatedWrite gate;
    TagStoreWriter writer(nullptr, gate.write());
    writer.submit("/x/tags.json", storeOfGeneration(1), 1);
    gate.waitUntilEntered(1); // never returns if the writer waits for a second snapshot
    for (quint64 generation = 2; generation <= 6; ++generation)
        writer.submit("/x/tags.json", storeOfGeneration(generation), generation);
    EXPECT_TRUE(writer.busy());
    gate.openGate();
    writer.wait();
    EXPECT_FALSE(writer.busy());
    EXPECT_EQ(gate.written, (std::vector<quint64>{1, 6}));
    const QList<TagStoreWriter::Outcome> outcomes = writer.takeOutcomes();
    ASSERT_EQ(outcomes.size(), 2);
    EXPECT_EQ(outcomes[0].generation, 1u);
    EXPECT_EQ(outcomes[1].generation, 6u);
    EXPECT_FALSE(outcomes[1].failure);
}

// After a whole store, only the edited entries are handed over; the writer's own copy takes them
// in (an empty list removes the entry), folded while it writes, and the file ends as the store.
TEST(TagStoreWriter, EditsAfterAWholeStoreLandOnTheWritersOwnCopy)
{
    TempFolder folder;
    const QString path = folder.file("tags.json");
    GatedWrite gate;
    const TagStoreWriter::Write real = TagStoreWriter::defaultWrite();
    TagStoreWriter writer(nullptr, [&](const QString& to, const TagTable& store) {
        gate.write()(to, store);
        return real(to, std::move(store));
    });
    TagStore live = storeOfGeneration(1);
    writer.submit(path, live, 1);
    gate.waitUntilEntered(1);
    live["/home/u/v/clip 3.mp4"] = {"Dog"};
    writer.submitEdits(path, {{"/home/u/v/clip 3.mp4", {"Dog"}}}, 2);
    live.remove("/home/u/v/clip 4.mp4");
    live.insert("/home/u/v/new.mp4", {"New"});
    writer.submitEdits(path, {{"/home/u/v/clip 4.mp4", {}}, {"/home/u/v/new.mp4", {"New"}}}, 3);
    gate.openGate();
    writer.wait();
    EXPECT_EQ(readTagStore(path).value_or(TagStore()), live);
    const QList<TagStoreWriter::Outcome> outcomes = writer.takeOutcomes();
    ASSERT_EQ(outcomes.size(), 2);
    EXPECT_EQ(outcomes[1].generation, 3u);
}

// Under any interleaving of edits on this thread with the writer's writes, each file is written
// in the order of its snapshots and ends holding its last one, whole, even though the store the
// snapshot came from is changed at once after each handing over.
TEST(TagStoreWriter, SeededInterleavingsKeepEachFilesOrderAndEndOnItsLastSnapshot)
{
    for (quint32 seed = 1; seed <= 25; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TempFolder folder;
        const QStringList paths{folder.file("a/tags.json"), folder.file("b/tags.json"),
                                folder.file("c/tags.json")};
        std::mutex mutex;
        std::map<QString, std::vector<quint64>> written;
        QRandomGenerator writerRandom(seed * 7919);
        const TagStoreWriter::Write real = TagStoreWriter::defaultWrite();
        std::atomic<int> outcomesTold = 0;
        int writes = 0;
        {
            TagStoreWriter writer(
                [&] { ++outcomesTold; },
                [&](const QString& path, const TagTable& store) {
                    std::this_thread::sleep_for(std::chrono::microseconds(writerRandom.bounded(400)));
                    {
                        std::lock_guard lock(mutex);
                        written[path].push_back(
                            store.value("/home/u/v/clip 0.mp4").value(0).mid(4).toULongLong());
                    }
                    return real(path, std::move(store));
                });
            QRandomGenerator random(seed);
            std::map<QString, TagStore> lastSubmitted;
            std::map<QString, std::vector<quint64>> submitted;
            TagStore live = storeOfGeneration(0);
            for (quint64 generation = 1; generation <= 60; ++generation) {
                const QString& path = paths[int(random.bounded(3))];
                live = storeOfGeneration(generation);
                writer.submit(path, live, generation);
                lastSubmitted[path] = storeOfGeneration(generation);
                submitted[path].push_back(generation);
                // The GUI thread goes on editing its own copy at once.
                live["/home/u/v/clip 0.mp4"] = {"changed after the handing over"};
                live.insert("/home/u/v/new.mp4", {"New"});
                if (random.bounded(4) == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(random.bounded(600)));
                if (random.bounded(20) == 0)
                    writer.wait();
            }
            writer.wait();
            for (const auto& [path, generations] : written) {
                EXPECT_TRUE(std::is_sorted(generations.begin(), generations.end()) &&
                            std::adjacent_find(generations.begin(), generations.end()) == generations.end())
                    << path.toStdString();
                EXPECT_EQ(generations.back(), submitted[path].back()) << path.toStdString();
                for (quint64 generation : generations)
                    EXPECT_TRUE(std::count(submitted[path].begin(), submitted[path].end(), generation));
            }
            EXPECT_EQ(written.size(), submitted.size());
            for (const auto& [path, store] : lastSubmitted)
                EXPECT_EQ(readTagStore(path).value_or(TagStore()), store) << path.toStdString();
            for (const auto& [path, generations] : written)
                writes += int(generations.size());
            EXPECT_EQ(writer.takeOutcomes().size(), writes);
        }
        // Each outcome was announced (the last one possibly after wait() returned).
        EXPECT_EQ(outcomesTold.load(), writes);
    }
}

// Ending the writer (quitting) writes every snapshot still waiting first.
TEST(TagStoreWriter, EndingWritesEverySnapshotStillWaiting)
{
    TempFolder folder;
    GatedWrite gate;
    const TagStoreWriter::Write real = TagStoreWriter::defaultWrite();
    auto writer = std::make_unique<TagStoreWriter>(nullptr, [&](const QString& path, const TagTable& store) {
        gate.write()(path, store);
        return real(path, std::move(store));
    });
    writer->submit(folder.file("a/tags.json"), storeOfGeneration(1), 1);
    gate.waitUntilEntered(1);
    writer->submit(folder.file("b/tags.json"), storeOfGeneration(2), 2);
    writer->submit(folder.file("a/tags.json"), storeOfGeneration(3), 3);
    std::thread quitting([&] { writer.reset(); });
    gate.openGate();
    quitting.join();
    EXPECT_EQ(readTagStore(folder.file("a/tags.json")).value_or(TagStore()), storeOfGeneration(3));
    EXPECT_EQ(readTagStore(folder.file("b/tags.json")).value_or(TagStore()), storeOfGeneration(2));
}

// A write that fails comes back with its reason and no stamp; the file stays as it was.
TEST(TagStoreWriter, AFailedWriteComesBackWithItsReason)
{
    TempFolder folder;
    const QString path = folder.file("tags.json");
    QDir().mkpath(path); // a folder where the file goes
    TagStoreWriter writer(nullptr);
    writer.submit(path, storeOfGeneration(1), 1);
    writer.wait();
    const QList<TagStoreWriter::Outcome> outcomes = writer.takeOutcomes();
    ASSERT_EQ(outcomes.size(), 1);
    EXPECT_EQ(outcomes[0].path, path);
    ASSERT_TRUE(outcomes[0].failure);
    EXPECT_FALSE(outcomes[0].failure->isEmpty());
    EXPECT_FALSE(outcomes[0].stamp);
}

// The writer's save lets go of the store before it writes; a write that has to overwrite in
// place (the rename refused, as on a share whose file another device holds open) encodes the
// store a second time and must still write it whole.
TEST(TagStoreWriter, ASaveThatFallsBackToOverwritingInPlaceWritesTheWholeStore)
{
    TempFolder folder;
    const QString path = folder.file("tags.json");
    writeAll(path, encodeTagStore(storeOfGeneration(1), true));
    auto* const savedWait = detail::retryWait;
    detail::renameCall = [](const char*, const char*) {
        errno = EBUSY;
        return -1;
    };
    detail::retryWait = [](std::chrono::microseconds) {};
    const std::optional<QString> failure = writeTagStore(path, storeOfGeneration(2));
    detail::renameCall = ::rename;
    detail::retryWait = savedWait;
    EXPECT_FALSE(failure);
    EXPECT_EQ(readAll(path), encodeTagStore(storeOfGeneration(2), true));
}
