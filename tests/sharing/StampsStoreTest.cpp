// The edit stamps kept here ("share-stamps.json") and the lists they stamp: a damaged store is
// told and kept as a copy, and rebuilt with the stamps this device published; a collect that is
// killed at any moment loses nothing of what it took in.

#include "SharingHarness.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QTimer>
#include <mutex>

using namespace brc;
using namespace brc::test;

namespace brc::detail {
extern int (*renameCall)(const char* from, const char* to); // JsonFile.cpp
}

namespace {

const QString clip = "Media/Holiday/clip 1.mp4";
const QString gone = "Media/gone.mov";

class StampsStore : public SharingHarness {
protected:
    void SetUp() override
    {
        SharingHarness::SetUp();
        studio = std::make_unique<Device>("studio", QList<MountedVolume>{share("Media")});
        laptop = std::make_unique<Device>("laptop", QList<MountedVolume>{share("Media")});
        clock(*studio);
        clock(*laptop);
    }
    void TearDown() override
    {
        laptop.reset();
        studio.reset();
        SharingHarness::TearDown();
    }
    void clock(Device& device)
    {
        device.exchange->stamps().setClock([this] { return now; });
    }
    static std::string held(Device& device, const QString& key)
    {
        return show(device.library->tags().value(key));
    }

    double now = 1'800'000'000;
    std::unique_ptr<Device> studio, laptop;
};

class ADamagedStampsStore : public StampsStore, public ::testing::WithParamInterface<bool> {};

} // namespace

// A damaged "share-stamps.json" was kept aside with no word, and every list held here was
// stamped as the oldest: from then on every other device's list won over the edits made here.
// It is told like any other store, kept as a copy, and the lists this device published keep the
// stamps they were published with, whether the next exchange is a publish or a collect.
TEST_P(ADamagedStampsStore, IsToldKeptAsACopyAndRebuiltWithThePublishedStamps)
{
    const bool publishFirst = GetParam();
    laptop->tag(clip, {"Cat"});
    laptop->tag(gone, {"Old"});
    laptop->publish();
    now += 10;
    studio->tag(clip, {"Dog"});
    studio->tag(gone, {"Sun"});
    now += 10;
    studio->tag(gone, {}); // taken off here, after the laptop's list
    studio->publish();

    studio->start(); // the stamps are on the disk
    const QString stored = studio->library->bundle() + "/" + ShareStamps::fileName;
    ASSERT_TRUE(QFileInfo::exists(stored));
    writeAll(stored, "{\"Media/Holiday/clip 1.mp4\": {\"at\": ");
    studio->start();
    clock(*studio);

    if (publishFirst) {
        studio->publish();
        laptop->collect();
    }
    studio->collect();
    laptop->collect();
    for (Device* device : {studio.get(), laptop.get()}) {
        EXPECT_EQ(held(*device, clip), "[Dog]") << device->library->device().toStdString();
        EXPECT_EQ(held(*device, gone), "[]") << device->library->device().toStdString();
    }

    QList<StorageTrouble> told;
    for (const StorageTrouble& trouble : studio->library->takeTroubles())
        if (trouble.path == stored)
            told.append(trouble);
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told.first().kind, StorageTrouble::Kind::unreadable);
    ASSERT_FALSE(told.first().keptCopy.isEmpty());
    EXPECT_EQ(readAll(told.first().keptCopy), "{\"Media/Holiday/clip 1.mp4\": {\"at\": ");

    // Told once: the next start rebuilds the stamps as this one did, without a word.
    studio->start();
    for (const StorageTrouble& trouble : studio->library->takeTroubles())
        EXPECT_NE(trouble.path, stored) << trouble.detail().toStdString();
}

INSTANTIATE_TEST_SUITE_P(StampsStore, ADamagedStampsStore, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "PublishFirst" : "CollectFirst"; });

namespace {

// The support folder as it stands on the disk at each rename of one of its files, as a kill just
// before that rename would leave it (the temporary files that a start clears left out).
std::mutex snapshotsLock;
QString snapshotFolder;
QList<QHash<QString, QByteArray>> snapshots;

QHash<QString, QByteArray> filesUnder(const QString& folder)
{
    QHash<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.endsWith(".tmp"))
            files.insert(QDir(folder).relativeFilePath(path), readAll(path));
    }
    return files;
}

int snapshotRename(const char* from, const char* to)
{
    {
        std::lock_guard hold(snapshotsLock);
        if (QFile::decodeName(to).startsWith(snapshotFolder))
            snapshots.append(filesUnder(snapshotFolder));
    }
    return ::rename(from, to);
}

} // namespace

// A collect recorded the marks and the stamps of what it took in at once, and handed tags.json to
// the writer thread: killed in between, the device had lost the other device's edit for good (the
// marks said it was taken in) and published the old list as an edit of its own. Killed at any
// moment, the device takes the edit in at its next collect, and nothing goes back to the others.
TEST_F(StampsStore, ACollectKilledAtAnyMomentLosesNothing)
{
    laptop->tag("Media/mine.mov", {"Cat"});
    laptop->publish();
    studio->collect();
    now += 10;
    studio->tag(clip, {"Dog"});
    studio->tag("Media/mine.mov", {"Cat", "Sun"});
    studio->publish();
    now += 10;

    snapshots.clear();
    snapshotFolder = laptop->support.path();
    auto* saved = detail::renameCall;
    detail::renameCall = snapshotRename;
    laptop->collect();
    laptop->library->waitForSaves();
    detail::renameCall = saved;
    ASSERT_EQ(held(*laptop, clip), "[Dog]");
    std::lock_guard hold(snapshotsLock);
    ASSERT_GE(snapshots.size(), 3); // tags.json, the stamps and the marks at least
    snapshots.append(filesUnder(snapshotFolder));

    for (qsizetype moment = 0; moment < snapshots.size(); ++moment) {
        SCOPED_TRACE("killed before rename " + std::to_string(moment));
        Device restarted("laptop", {share("Media")});
        QDir(restarted.support.path()).removeRecursively();
        for (auto it = snapshots[moment].cbegin(); it != snapshots[moment].cend(); ++it) {
            QDir().mkpath(QFileInfo(restarted.support.path() + "/" + it.key()).path());
            writeAll(restarted.support.path() + "/" + it.key(), it.value());
        }
        restarted.start();
        clock(restarted);
        now += 10;
        restarted.collect();
        EXPECT_EQ(held(restarted, clip), "[Dog]");
        EXPECT_EQ(held(restarted, "Media/mine.mov"), "[Cat, Sun]");
        restarted.publish();
        studio->collect();
        EXPECT_EQ(held(*studio, clip), "[Dog]");
        EXPECT_EQ(held(*studio, "Media/mine.mov"), "[Cat, Sun]");
    }
}

namespace {

struct FailedSave {
    const char* name;
    bool catchUp;      // taken in by the catch-up of a profile with no tags here, else by a collect
    bool collectAgain; // collected again in the same run, with room on the disk, before the quit
};

void PrintTo(const FailedSave& c, std::ostream* out)
{
    *out << c.name;
}

class ATagsSaveThatFails : public StampsStore, public ::testing::WithParamInterface<FailedSave> {};

} // namespace

// A collect waited for tags.json before it saved the marks and the stamps that say the other
// devices' lists were taken in, but did not notice when that write failed (a full disk): the marks
// said the lists were taken in, so no later collect took them again, and at the next start the
// stamps made them removals made here, which went back to the other devices. The failure is told,
// and nothing says the lists were taken in until tags.json holds them.
TEST_P(ATagsSaveThatFails, IsToldAndTheListsAreTakenInUntilTagsJsonHoldsThem)
{
    const FailedSave c = GetParam();
    now = 1'700'000'000; // behind the system clock, as edits made before this start are
    studio->tag(clip, {"Dog"});
    studio->publish();
    if (!c.catchUp) {
        laptop->tag("Media/mine.mov", {"Cat"});
        laptop->library->waitForSaves();
    }
    now += 10;

    const QString tagsJson = laptop->library->bundle() + "/tags.json";
    {
        FailingTagsWrites full(laptop->support.path());
        if (c.catchUp)
            laptop->catchUp();
        else
            laptop->collect();
        laptop->library->waitForSaves();
        EXPECT_EQ(held(*laptop, clip), "[Dog]");
        QStringList told;
        for (const StorageTrouble& trouble : laptop->library->takeTroubles())
            if (trouble.kind == StorageTrouble::Kind::notSaved)
                told.append(trouble.path);
        EXPECT_EQ(told, QStringList{tagsJson}) << "the failed save was not told";
    }
    if (c.collectAgain)
        laptop->collect();

    laptop->start();
    clock(*laptop);
    now += 10;
    if (c.catchUp)
        laptop->catchUp();
    laptop->collect();
    EXPECT_EQ(held(*laptop, clip), "[Dog]");
    laptop->publish();
    studio->collect();
    EXPECT_EQ(held(*studio, clip), "[Dog]");
    if (!c.catchUp) {
        EXPECT_EQ(held(*laptop, "Media/mine.mov"), "[Cat]");
        EXPECT_EQ(held(*studio, "Media/mine.mov"), "[Cat]");
    }
}

INSTANTIATE_TEST_SUITE_P(StampsStore, ATagsSaveThatFails,
                         ::testing::Values(FailedSave{"CollectThenQuit", false, false},
                                           FailedSave{"CollectThenCollectAgain", false, true},
                                           FailedSave{"CatchUpThenQuit", true, false},
                                           FailedSave{"CatchUpThenCollect", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

struct FailedStampsWrite {
    const char* name;
    bool byCollect; // the stamps of a list taken in from another device, else of an edit made here
};

void PrintTo(const FailedStampsWrite& c, std::ostream* out)
{
    *out << c.name;
}

class AStampsWriteThatFails : public StampsStore, public ::testing::WithParamInterface<FailedStampsWrite> {};

// The names of the files whose failed save was told since the last call.
std::string toldNotSaved(Library& library)
{
    QStringList told;
    for (const StorageTrouble& trouble : library.takeTroubles())
        if (trouble.kind == StorageTrouble::Kind::notSaved)
            told.append(QFileInfo(trouble.path).fileName());
    return show(told);
}

} // namespace

// A failed write of "share-stamps.json" (a full disk) was dropped without a word and tried again
// only at the next change of the tags: until then, and after a quit, the stamps of the lists held
// here were the old ones. The failure is told once, and the write is tried again soon, with no
// other change; the merge marks of a collect wait for the stamps that name what it took in.
TEST_P(AStampsWriteThatFails, IsToldOnceAndWrittenSoonWithNoOtherChange)
{
    const FailedStampsWrite c = GetParam();
    laptop->exchange->setStampsRetryDelay(20);
    const QString stamps = laptop->library->bundle() + "/" + ShareStamps::fileName;
    const QString marks = laptop->support.file(ShareMarks::fileName);
    const QByteArray studioFile = share::tagsFileName("studio").toUtf8();
    if (c.byCollect) {
        studio->tag(clip, {"Dog"});
        studio->publish();
    }
    now += 10;
    {
        FailingWrites full(laptop->support.path(), ShareStamps::fileName);
        if (c.byCollect)
            laptop->collect();
        else
            laptop->tag(clip, {"Dog"});
        // Tried again and again while the disk stays full, and told once.
        ASSERT_TRUE(waitUntil([&] { return full.refusedCount() >= 3; })) << "not tried again";
        EXPECT_EQ(toldNotSaved(*laptop->library), "[share-stamps.json]");
        EXPECT_FALSE(readAll(stamps).contains("Dog"));
        if (c.byCollect) {
            EXPECT_EQ(held(*laptop, clip), "[Dog]");
            EXPECT_TRUE(readAll(laptop->library->bundle() + "/tags.json").contains("Dog"));
            EXPECT_FALSE(readAll(marks).contains(studioFile)) << "marked as taken in before the stamps";
        }
    }
    // Room again: written with no other change.
    ASSERT_TRUE(waitUntil([&] { return readAll(stamps).contains("Dog"); }));
    EXPECT_EQ(decodeStampedStore(readAll(stamps)).value_or(StampedStore()).value(clip).tags, QStringList{"Dog"});
    if (c.byCollect) {
        EXPECT_TRUE(readAll(marks).contains(studioFile));
    }
    EXPECT_EQ(toldNotSaved(*laptop->library), "[]");

    // A later failure is news again.
    laptop->exchange->setStampsRetryDelay(ShareExchange::stampsRetryDelayMs);
    FailingWrites full(laptop->support.path(), ShareStamps::fileName);
    now += 10;
    laptop->tag(clip, {"Cat"});
    ASSERT_TRUE(waitUntil([&] { return full.refusedCount() >= 1; }));
    EXPECT_EQ(toldNotSaved(*laptop->library), "[share-stamps.json]");
}

INSTANTIATE_TEST_SUITE_P(StampsStore, AStampsWriteThatFails,
                         ::testing::Values(FailedStampsWrite{"AfterAnEdit", false},
                                           FailedStampsWrite{"AfterACollect", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A collect that changed the tags waited on the GUI thread for tags.json to be written before it
// saved the stamps and the merge marks, so a slow disk held the whole window. The GUI thread now
// goes on while the write is held; the stamps and the marks follow once tags.json holds what was
// taken in.
TEST_F(StampsStore, ACollectLeavesTheGuiThreadFreeWhileTagsJsonIsWritten)
{
    studio->tag(clip, {"Dog"});
    studio->publish();
    now += 10;
    const QString tagsJson = laptop->library->bundle() + "/tags.json";
    const QString stamps = laptop->library->bundle() + "/" + ShareStamps::fileName;
    const QString marks = laptop->support.file(ShareMarks::fileName);
    const QByteArray studioFile = share::tagsFileName("studio").toUtf8();

    std::optional<ShareExchange::CollectOutcome> outcome;
    {
        HeldWrites slow(laptop->support.path(), "tags.json");
        laptop->exchange->collectShareTags([&](const ShareExchange::CollectOutcome& o) { outcome = o; });
        ASSERT_TRUE(waitUntil([&] { return slow.entered(); }));
        bool ran = false;
        QTimer::singleShot(0, [&] { ran = true; });
        ASSERT_TRUE(waitUntil([&] { return ran; }));
        EXPECT_FALSE(slow.gaveUp()) << "the GUI thread waited for the write";
        EXPECT_FALSE(outcome.has_value());
        EXPECT_EQ(held(*laptop, clip), "[Dog]");
        // Nothing says the list was taken in while tags.json lacks it.
        EXPECT_FALSE(readAll(tagsJson).contains("Dog"));
        EXPECT_FALSE(readAll(stamps).contains("Dog"));
        EXPECT_FALSE(readAll(marks).contains(studioFile));
        slow.release();
        ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    }
    EXPECT_EQ(outcome->applied, 1);
    EXPECT_TRUE(readAll(tagsJson).contains("Dog"));
    EXPECT_TRUE(readAll(stamps).contains("Dog"));
    EXPECT_TRUE(readAll(marks).contains(studioFile));
}

// The stamps of what a collect took in could be written while tags.json, which holds those lists,
// was still on its way to the disk (the stamps' own timer running out meanwhile). Killed then, the
// device started with stamps naming a list tags.json lacked, took it for a removal made here and
// published that over the other device's list. The stamps wait for the save; a kill at that moment
// loses nothing.
TEST_F(StampsStore, TheStampsWaitForATagsSaveStillBeingWritten)
{
    studio->tag(clip, {"Dog"});
    studio->publish();
    now += 10;
    const QString stamps = laptop->library->bundle() + "/" + ShareStamps::fileName;
    std::optional<ShareExchange::CollectOutcome> outcome;
    QHash<QString, QByteArray> killed;
    {
        HeldWrites slow(laptop->support.path(), "tags.json", 30000);
        laptop->exchange->collectShareTags([&](const ShareExchange::CollectOutcome& o) { outcome = o; });
        ASSERT_TRUE(waitUntil([&] { return slow.entered(); }));
        // As the stamps' timer does when it runs out while the write is held.
        EXPECT_EQ(laptop->exchange->stamps().flush(), ShareStamps::Flush::waiting);
        EXPECT_FALSE(readAll(stamps).contains("Dog")) << "the stamps went ahead of tags.json";
        killed = filesUnder(laptop->support.path());
        slow.release();
        ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    }
    EXPECT_TRUE(readAll(stamps).contains("Dog"));

    // Killed at that moment and started again.
    Device restarted("laptop", {share("Media")});
    QDir(restarted.support.path()).removeRecursively();
    for (auto it = killed.cbegin(); it != killed.cend(); ++it) {
        QDir().mkpath(QFileInfo(restarted.support.path() + "/" + it.key()).path());
        writeAll(restarted.support.path() + "/" + it.key(), it.value());
    }
    restarted.start();
    clock(restarted);
    now += 10;
    restarted.collect();
    EXPECT_EQ(held(restarted, clip), "[Dog]");
    restarted.publish();
    studio->collect();
    EXPECT_EQ(held(*studio, clip), "[Dog]");
}
