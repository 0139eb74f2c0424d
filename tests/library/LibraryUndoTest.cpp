// The one-level undo of bulk changes, also after a relaunch, and the search for tags whose videos
// are gone.

#include "LibraryHarness.h"
#include "library/DiskWork.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace brc::detail {
extern int (*renameCall)(const char*, const char*);
extern int (*syncCall)(int fd);
} // namespace brc::detail

using namespace brc;
using namespace brc::test;

namespace {

const QString b = QStringLiteral("/home/u/v/b.mp4");
const QString c = QStringLiteral("/home/u/v/c.mp4");
const QString d = QStringLiteral("/home/u/v/d.mp4");

class LibraryUndo : public LibraryHarness {
protected:
    QString undoTags() const { return support("tags.previous.json"); }
    QString undoReadings() const { return support("metadata.previous.json"); }

    // A library where b was read in Kyoto, with an auto-tag's undo recorded and its new readings
    // (b in Kyoto, Japan; c in Osaka) set in memory, not yet saved.
    Library& openWithNewReadings()
    {
        writeReadingsFile({{b, {"Kyoto"}}});
        Library& lib = open({{b, {"dog"}}});
        lib.recordUndo("auto-tag “v”");
        MetadataFacts facts = lib.facts();
        facts.set({"Kyoto", "Japan"}, b);
        facts.set({"Osaka"}, c);
        lib.setFacts(facts);
        return lib;
    }
};

class LibraryOrphans : public LibraryHarness {
protected:
    // Real files: `present` are created under the folder, the others are not.
    QString file(const QString& name, bool present)
    {
        const QString path = folder().file("videos/" + name);
        if (present)
            writeAll(path, "v");
        return path;
    }
    // The volume "Share" is mounted at a folder of the test; "Away" is not mounted.
    QString mountShare()
    {
        const QString point = folder().file("mnt/Share");
        QDir().mkpath(point);
        setMountTable(std::make_shared<FixedMountTable>(QList<MountedVolume>{{"Share", point, true}}));
        return point;
    }

    QStringList find(Library& lib)
    {
        std::optional<QStringList> result;
        lib.findOrphanedTags([&](const QStringList& tags) { result = tags; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result.value_or(QStringList{"(no answer)"});
    }
    int clear(Library& lib)
    {
        std::optional<int> result;
        lib.clearOrphanedTags([&](int removed) { result = removed; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result.value_or(-1);
    }
};

} // namespace

// ---- labels

TEST_F(LibraryUndo, EveryBulkTagChangeRecordsItsLabel)
{
    struct Case {
        const char* what;
        std::function<void(Library&)> change;
        const char* label;
    };
    const Case cases[] = {
        {"rename", [](Library& l) { l.renameTag("dog", "hound"); }, "renaming “dog”"},
        {"delete", [](Library& l) { l.deleteTag("Cat"); }, "deleting “Cat”"},
        {"delete several",
         [](Library& l) {
             l.deleteTags({"Cat", "bird"});
         },
         "deleting 2 tags"},
        {"remove one", [](Library& l) { l.removeTag("dog", {b}); }, "taking “dog” off"},
        {"remove several",
         [](Library& l) {
             l.removeTag("dog", {b, c});
         },
         "taking “dog” off 2 videos"},
        {"merge one", [](Library& l) { l.mergeTags({"cat"}, "dog"); }, "merging “cat” into “dog”"},
        {"merge several",
         [](Library& l) {
             l.mergeTags({"cat", "bird", "Dog"}, "dog");
         },
         "merging 2 tags into “dog”"},
        {"clear orphans",
         [](Library& l) {
             bool done = false;
             l.clearOrphanedTags([&](int) { done = true; });
             waitUntil([&] { return done; });
         },
         "clearing orphaned tags"},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        Library& lib = open({{b, {"dog", "cat"}}, {c, {"dog", "bird"}}});
        cs.change(lib);
        ASSERT_TRUE(lib.undoable().has_value());
        EXPECT_EQ(lib.undoable()->label, QString(cs.label));
        EXPECT_EQ(lib.undoLabel(), QString(cs.label));
    }
}

// ---- undo in the same run

TEST_F(LibraryUndo, UndoingARenameRestoresTheTagsButNotTheHeading)
{
    Library& lib = open({{b, {"dog", "cat"}}, {c, {"Dog"}}, {d, {"bird"}}});
    lib.setHeading(QString("Animals"), {"dog"});
    const TagStore before = lib.tags().toStore();

    lib.renameTag("dog", "hound");
    EXPECT_EQ(show(lib.getTags(b)), show({"hound", "cat"}));
    EXPECT_TRUE(QFileInfo::exists(undoTags()));
    EXPECT_TRUE(QFileInfo::exists(undoReadings()));

    EXPECT_TRUE(lib.undoLastChange());
    EXPECT_EQ(show(lib.tags()), show(before));
    EXPECT_EQ(show(storedTags()), show(before));
    EXPECT_FALSE(lib.undoable().has_value());
    EXPECT_EQ(lib.groups().value("hound"), "Animals");
    EXPECT_FALSE(lib.groups().contains("dog"));
    EXPECT_FALSE(QFileInfo::exists(undoTags()));
    EXPECT_FALSE(QFileInfo::exists(undoReadings()));
    EXPECT_FALSE(lib.undoLastChange());
}

// The snapshot is a copy of tags.json only while that file holds the store: a file rewritten by
// another hand since it was read, or a change not yet saved, makes it an encoding of the store.
TEST_F(LibraryUndo, TheSnapshotHoldsTheStoreAsItWasBeforeTheChange)
{
    const TagStore store{{b, {"dog", "cat"}}, {c, {"dog"}}};
    // Clean but laid out as no version of the program writes it: a copy keeps these bytes.
    const QByteArray handWritten =
        "{ \"" + c.toUtf8() + "\": [\"dog\"],\n  \"" + b.toUtf8() + "\": [\"dog\", \"cat\"] }\n";
    struct Case {
        const char* name;
        std::function<void(Library&)> before; // what happens between the load and the change
        TagStore expected;
        std::optional<QByteArray> bytes;
    };
    const std::vector<Case> cases{
        {"the file as read", [](Library&) {}, store, handWritten},
        {"the file rewritten by another hand",
         [&](Library&) {
             writeTags(TagStore{{b, {"owl"}}});
         },
         store, std::nullopt},
        {"a change the batch has not saved yet",
         [&](Library& lib) {
             Library::SaveBatch batch(lib);
             lib.setTags({"fox"}, d);
             lib.recordUndo("x");
         },
         TagStore{{b, {"dog", "cat"}}, {c, {"dog"}}, {d, {"fox"}}}, std::nullopt},
        {"a change saved since", [](Library& lib) { lib.setTags({"fox"}, d); },
         TagStore{{b, {"dog", "cat"}}, {c, {"dog"}}, {d, {"fox"}}}, std::nullopt},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        writeState("Anna");
        writeAll(bundleFile("tags.json"), handWritten);
        Library& lib = start();
        each.before(lib);
        if (!lib.undoable())
            lib.recordUndo("x");
        EXPECT_EQ(show(decodeTagStore(readAll(undoTags())).value_or(TagStore{})), show(each.expected));
        if (each.bytes) {
            EXPECT_EQ(readAll(undoTags()), *each.bytes);
        }
        library.reset();
    }
}

TEST_F(LibraryUndo, OnlyTheLastChangeCanBeUndone)
{
    Library& lib = open({{b, {"dog", "cat"}}});
    lib.deleteTag("dog");
    const TagStore afterFirst = lib.tags().toStore();
    lib.deleteTag("cat");
    EXPECT_EQ(lib.undoLabel(), "deleting “cat”");
    EXPECT_TRUE(lib.undoLastChange());
    EXPECT_EQ(show(lib.tags()), show(afterFirst));
    EXPECT_FALSE(lib.undoLastChange());
}

// Undo takes the tags off a video that had none before the change: an auto-tag's tags on a video
// it tagged first, a move's tags on the new path. In the same run and after a relaunch.
TEST_F(LibraryUndo, UndoLeavesAVideoThatHadNoTagsWithoutTags)
{
    struct Case {
        const char* what;
        // Makes the change; gives the videos that had no tags before it and should have none after.
        std::function<QStringList(Library&)> change;
    };
    const Case cases[] = {
        {"auto-tag",
         [](Library& lib) {
             lib.recordUndo("auto-tag “v”");
             lib.addTag("Kyoto", {c, d});
             lib.saveReadingsAndFinishUndoRecord();
             return QStringList{c, d};
         }},
        {"move",
         [this](Library& lib) {
             const QString from = folder().file("videos/m.mp4");
             writeAll(from, "clip");
             lib.addTag("dog", {from});
             QDir().mkpath(folder().file("moved"));
             const FileOutcome moved = lib.moveVideos({from}, folder().file("moved"));
             EXPECT_EQ(moved.done.size(), 1);
             return QStringList{folder().file("moved/m.mp4")};
         }},
    };
    for (const bool relaunch : {false, true})
        for (const Case& cs : cases) {
            SCOPED_TRACE(std::string(cs.what) + (relaunch ? ", relaunched" : ""));
            library.reset();
            QDir(folder().path()).removeRecursively();
            QDir().mkpath(folder().path());
            open({{b, {"dog"}}});
            const QStringList untagged = cs.change(*library);
            for (const QString& path : untagged)
                ASSERT_FALSE(library->getTags(path).isEmpty()) << path.toStdString();
            Library& lib = relaunch ? start() : *library;
            ASSERT_TRUE(lib.undoLastChange());
            for (const QString& path : untagged) {
                EXPECT_TRUE(lib.getTags(path).isEmpty()) << path.toStdString();
                EXPECT_FALSE(storedTags().contains(path)) << path.toStdString();
            }
            EXPECT_EQ(lib.getTags(b), QStringList{"dog"});
        }
}

// Two undoable changes, then a relaunch: the last one is offered and undone, never the one before
// it, which would wipe what came after.
TEST_F(LibraryUndo, AfterTwoChangesAndARelaunchTheLastOneIsUndone)
{
    open({{b, {"dog", "cat"}}, {c, {"bird"}}});
    library->deleteTag("dog");
    library->deleteTag("cat");
    Library& lib = start();
    EXPECT_EQ(lib.undoLabel(), "deleting “cat”");
    EXPECT_TRUE(lib.undoLastChange());
    const TagStore expected{{b, {"cat"}}, {c, {"bird"}}};
    EXPECT_EQ(show(lib.tags()), show(expected));
    EXPECT_EQ(show(storedTags()), show(expected));
    EXPECT_FALSE(lib.undoLastChange());
}

// The record names the change it belongs to: beside the readings snapshot of another change (a
// write that failed between the two), it undoes nothing and is offered as nothing.
TEST_F(LibraryUndo, ARecordBesideTheReadingsOfAnotherChangeUndoesNothing)
{
    writeReadingsFile({{b, {"Kyoto"}}});
    open({{b, {"dog"}}, {c, {"cat"}}});
    library->deleteTag("dog");
    const QByteArray firstReadings = readAll(undoReadings());
    library->deleteTag("cat");
    ASSERT_TRUE(QFile::exists(support("undo.previous.json")));
    writeAll(undoReadings(), firstReadings);

    Library& lib = start();
    EXPECT_EQ(lib.undoLabel(), "");
    EXPECT_FALSE(lib.undoLastChange());
    EXPECT_TRUE(lib.tags().isEmpty());
}

namespace {

// Holds the rename that puts a new tags.json in place while `holdTagsFile` is set.
std::atomic<bool> holdTagsFile{false};
std::atomic<bool> tagsFileHeld{false};

int holdingRename(const char* from, const char* to)
{
    if (holdTagsFile && QByteArray(to).endsWith("/tags.json")) {
        tagsFileHeld = true;
        while (holdTagsFile)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ::rename(from, to);
}

} // namespace

// A bulk change made while an edit's save waits to land takes its snapshot from the store, not
// from the tags.json that the edit before left: undone after a relaunch, the video it touched
// keeps that edit.
TEST_F(LibraryUndo, ASnapshotTakenWhileAnEditIsSavedKeepsThatEdit)
{
    Library& lib = open({{b, {"dog"}}, {c, {"cat"}}});
    lib.waitForSaves();
    auto* savedRename = detail::renameCall;
    detail::renameCall = holdingRename;
    // Lets a held write go however the test ends (the library it was opened with is gone by then).
    const auto restore = qScopeGuard([&] {
        holdTagsFile = false;
        detail::renameCall = savedRename;
    });
    // The first edit lands; how it ended waits for the GUI thread, which does not take it yet.
    lib.addTag("one", {b});
    const QDeadlineTimer deadline(20000);
    while (!readAll(bundleFile("tags.json")).contains("\"one\"") && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(readAll(bundleFile("tags.json")).contains("\"one\""));
    // The second is held before it lands.
    holdTagsFile = true;
    lib.addTag("two", {b});
    while (!tagsFileHeld && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(tagsFileHeld);
    lib.deleteTag("dog");
    holdTagsFile = false;
    lib.waitForSaves();
    detail::renameCall = savedRename;

    Library& again = start();
    ASSERT_EQ(again.undoLabel(), "deleting “dog”");
    EXPECT_TRUE(again.undoLastChange());
    EXPECT_EQ(show(again.tags()), show(TagStore{{b, {"dog", "one", "two"}}, {c, {"cat"}}}));
}

TEST_F(LibraryUndo, UndoRestoresTheReadingsOfTheSnapshot)
{
    Library& lib = openWithNewReadings();
    lib.saveReadings();

    EXPECT_TRUE(lib.undoLastChange());
    EXPECT_EQ(show(lib.facts().byKey), show(QHash<QString, QStringList>{{b, {"Kyoto"}}}));
    EXPECT_EQ(show(storedReadings()), show(QHash<QString, QStringList>{{b, {"Kyoto"}}}));
    EXPECT_EQ(show(lib.sortedFacts()), show({"Kyoto"}));
}

// A change that added a reading equal to a date tag the video already had: undoing it takes the
// reading away, so the tag must come back rather than be dropped as a duplicate of it.
TEST_F(LibraryUndo, UndoingANewReadingKeepsTheTagItDuplicated)
{
    Library& lib = open({{b, {"2024", "dog"}}});
    lib.recordUndo("auto-tag “v”");
    MetadataFacts facts = lib.facts();
    facts.set({"2024"}, b);
    lib.setFacts(facts);
    lib.saveReadings();

    EXPECT_TRUE(lib.undoLastChange());
    EXPECT_EQ(show(lib.getTags(b)), show({"2024", "dog"}));
    EXPECT_TRUE(lib.facts().byKey.isEmpty());
}

// The readings and the record of the videos they touched are saved together, the record's file
// flushed while the readings' is; the record still lands only once the readings have, with the
// folder that holds them, so that a crash between the two never offers to undo a change that
// did not land.
namespace {
std::mutex diskLogLock;
QStringList diskLog; // "flush NAME" (a file or folder), "rename NAME", in the order they ran
int loggedSync(int fd)
{
    const QString target = QFileInfo(QString("/proc/self/fd/%1").arg(fd)).symLinkTarget();
    {
        std::lock_guard hold(diskLogLock);
        diskLog.append("flush " + QFileInfo(target).fileName().section(u'.', 0, 1));
    }
    return ::fsync(fd);
}
int loggedRename(const char* from, const char* to)
{
    {
        std::lock_guard hold(diskLogLock);
        diskLog.append("rename " + QFileInfo(QFile::decodeName(to)).fileName());
    }
    return ::rename(from, to);
}
} // namespace

TEST_F(LibraryUndo, TheRecordOfTouchedVideosLandsAfterTheReadingsItDescribes)
{
    Library& lib = openWithNewReadings();
    diskLog.clear();
    auto* savedSync = detail::syncCall;
    auto* savedRename = detail::renameCall;
    detail::syncCall = loggedSync;
    detail::renameCall = loggedRename;
    lib.saveReadingsAndFinishUndoRecord();
    detail::syncCall = savedSync;
    detail::renameCall = savedRename;

    const QString profileFolder = QFileInfo(bundleFile("readings.json")).dir().dirName().section(u'.', 0, 1);
    const qsizetype readingsLanded = diskLog.indexOf("rename readings.json");
    const qsizetype readingsFolderFlushed = diskLog.indexOf("flush " + profileFolder, readingsLanded);
    const qsizetype recordFlushed = diskLog.indexOf("flush undo.previous");
    const qsizetype recordLanded = diskLog.indexOf("rename undo.previous.json");
    SCOPED_TRACE(diskLog.join(", ").toStdString());
    ASSERT_GE(readingsLanded, 0);
    ASSERT_GE(recordLanded, 0);
    EXPECT_GT(readingsFolderFlushed, readingsLanded);
    EXPECT_GT(recordLanded, readingsFolderFlushed)
        << "the record landed before the readings were on the disk";
    EXPECT_GE(recordFlushed, 0);
    EXPECT_LT(recordFlushed, recordLanded);
    EXPECT_EQ(diskLog.count("flush undo.previous"), 1) << "the record's content was flushed twice";
    EXPECT_EQ(show(storedReadings()),
              show(QHash<QString, QStringList>{{b, {"Kyoto", "Japan"}}, {c, {"Osaka"}}}));
    // The record names the touched videos in order, in JSON's indented form.
    const QByteArray record = readAll(support("undo.previous.json"));
    const QJsonObject expected{{"label", "auto-tag “v”"},
                               {"snapshot", QJsonDocument::fromJson(record).object().value("snapshot")},
                               {"videos", QJsonArray::fromStringList(QStringList{b, c})}};
    EXPECT_EQ(record, QJsonDocument(expected).toJson(QJsonDocument::Indented));
    EXPECT_FALSE(expected.value("snapshot").toString().isEmpty());

    Library& again = start();
    EXPECT_EQ(again.undoLabel(), "auto-tag “v”");
    EXPECT_TRUE(again.undoLastChange());
    EXPECT_EQ(show(again.facts().byKey), show(QHash<QString, QStringList>{{b, {"Kyoto"}}}));
}

// What answers the readings' signal while they are saved may undo the change: the record made
// meanwhile then belongs to no change, and neither it nor its file is kept.
TEST_F(LibraryUndo, AChangeUndoneWhileItsReadingsAreSavedLeavesNoRecordBehind)
{
    Library& lib = openWithNewReadings();
    bool undone = false;
    QObject::connect(&lib, &Library::factsChanged, &lib, [&] {
        if (!std::exchange(undone, true)) {
            EXPECT_TRUE(lib.undoLastChange());
        }
    });
    lib.saveReadingsAndFinishUndoRecord();
    EXPECT_TRUE(undone);
    EXPECT_EQ(show(lib.facts().byKey), show(QHash<QString, QStringList>{{b, {"Kyoto"}}}));
    EXPECT_EQ(QDir(support("")).entryList({"*.tmp"}, QDir::Files | QDir::Hidden), QStringList());
    EXPECT_FALSE(QFile::exists(support("undo.previous.json")));
    EXPECT_EQ(lib.undoLabel(), "");
    EXPECT_EQ(start().undoLabel(), "");
}

// ---- after a relaunch

TEST_F(LibraryUndo, UndoWorksFromTheFilesAfterARelaunch)
{
    writeReadingsFile({{b, {"Kyoto"}}});
    open({{b, {"dog", "cat"}}, {c, {"dog"}}});
    library->deleteTag("dog");
    MetadataFacts facts = library->facts();
    facts.set({"Osaka"}, b);
    library->setFacts(facts);
    library->saveReadings();

    Library& again = start();
    EXPECT_FALSE(again.undoable().has_value());
    EXPECT_EQ(show(again.tags()), show(TagStore{{b, {"cat"}}}));

    EXPECT_TRUE(again.undoLastChange());
    EXPECT_EQ(show(again.tags()), show(TagStore{{b, {"dog", "cat"}}, {c, {"dog"}}}));
    EXPECT_EQ(show(storedTags()), show(TagStore{{b, {"dog", "cat"}}, {c, {"dog"}}}));
    EXPECT_EQ(show(again.facts().byKey), show(QHash<QString, QStringList>{{b, {"Kyoto"}}}));
    EXPECT_EQ(show(storedReadings()), show(QHash<QString, QStringList>{{b, {"Kyoto"}}}));
    EXPECT_FALSE(QFileInfo::exists(undoTags()));
    EXPECT_FALSE(QFileInfo::exists(undoReadings()));
    EXPECT_FALSE(again.undoLastChange());

    Library& third = start();
    EXPECT_FALSE(third.undoLastChange());
}

// Undo puts back only the videos the change touched: tags and ratings given since, on any
// video, stay, in the same run and after a relaunch, whose menu shows the change's label.
TEST_F(LibraryUndo, UndoPutsBackOnlyTheVideosTheChangeTouched)
{
    for (bool relaunch : {false, true}) {
        SCOPED_TRACE(relaunch);
        library.reset();
        QDir(folder().path()).removeRecursively();
        QDir().mkpath(folder().path());
        writeReadingsFile({{c, {"Kyoto"}}});
        open({{b, {"beach", "dog"}}, {c, {"dog"}}});
        library->renameTag("dog", "puppy");
        library->addTag("new", {c});
        library->setRating(5, {d});
        library->addTag("sand", {b});
        Library& lib = relaunch ? start() : *library;
        EXPECT_EQ(lib.undoLabel(), "renaming “dog”");

        EXPECT_TRUE(lib.undoLastChange());
        const TagStore expected{{b, {"beach", "dog"}}, {c, {"dog"}}, {d, {"Favorite"}}};
        EXPECT_EQ(show(lib.tags()), show(expected));
        EXPECT_EQ(show(storedTags()), show(expected));
        EXPECT_EQ(show(lib.facts().byKey), show(QHash<QString, QStringList>{{c, {"Kyoto"}}}));
        EXPECT_EQ(lib.undoLabel(), "");
        EXPECT_FALSE(lib.undoLastChange());
    }
}

// The snapshot files are written so that a write that fails half-way never pairs the tags of one
// change with the readings of another: such files undo nothing.
TEST_F(LibraryUndo, SnapshotFilesOfTwoChangesAreNeverPaired)
{
    writeReadingsFile({{b, {"Kyoto"}}});
    open({{b, {"dog"}}, {c, {"cat"}}});
    library->deleteTag("dog");
    const QByteArray firstReadings = readAll(undoReadings());
    MetadataFacts facts = library->facts();
    facts.set({"Osaka"}, b);
    library->setFacts(facts);
    library->saveReadings();
    library->deleteTag("cat");
    // What a failure between the writes of the second snapshot leaves: its tags beside the
    // readings of the first.
    writeAll(undoReadings(), firstReadings);
    QFile::remove(support("undo.previous.json"));

    Library& lib = start();
    EXPECT_EQ(lib.undoLabel(), "");
    EXPECT_FALSE(lib.undoLastChange());
    EXPECT_TRUE(lib.tags().isEmpty());
    EXPECT_EQ(show(lib.facts().byKey), show(QHash<QString, QStringList>{{b, {"Osaka"}}}));
}

// Snapshot files of an older version, without the record of the videos touched, put the whole
// store back as they did.
TEST_F(LibraryUndo, OlderSnapshotFilesPutTheWholeStoreBack)
{
    open({{b, {"beach"}}, {c, {"new"}}});
    writeAll(undoTags(), encodeTagStore({{b, {"dog"}}}, true));
    writeAll(undoReadings(), R"({"facts": {}})");
    Library& again = start();
    EXPECT_EQ(again.undoLabel(), "last change");
    EXPECT_TRUE(again.undoLastChange());
    EXPECT_EQ(show(again.tags()), show(TagStore{{b, {"dog"}}}));
}

TEST_F(LibraryUndo, WithoutTheReadingsFileUndoLeavesTheReadingsAlone)
{
    writeReadingsFile({{b, {"2024", "Kyoto"}}});
    Library& lib = open({{b, {"beach"}}});
    // A snapshot whose metadata-like tag the video now has as a reading.
    writeAll(undoTags(), encodeTagStore({{b, {"2024", "beach", "dog"}}, {c, {"4K"}}}, true));
    EXPECT_FALSE(QFileInfo::exists(undoReadings()));

    EXPECT_TRUE(lib.undoLastChange());
    EXPECT_EQ(show(lib.tags()), show(TagStore{{b, {"beach", "dog"}}, {c, {"4K"}}}));
    EXPECT_EQ(show(lib.facts().byKey), show(QHash<QString, QStringList>{{b, {"2024", "Kyoto"}}}));
}

TEST_F(LibraryUndo, AnUndecodableReadingsSnapshotLeavesTheReadingsAlone)
{
    writeReadingsFile({{b, {"Kyoto"}}});
    Library& lib = open({{b, {"beach"}}});
    writeAll(undoTags(), encodeTagStore({{b, {"dog"}}}, true));
    writeAll(undoReadings(), "{\"facts\": [");

    EXPECT_TRUE(lib.undoLastChange());
    EXPECT_EQ(show(lib.tags()), show(TagStore{{b, {"dog"}}}));
    EXPECT_EQ(show(lib.facts().byKey), show(QHash<QString, QStringList>{{b, {"Kyoto"}}}));
    EXPECT_FALSE(QFileInfo::exists(undoReadings()));
}

TEST_F(LibraryUndo, AnEmptyOrUnreadableSnapshotMeansNothingToUndo)
{
    for (const QByteArray& content : {QByteArray("{}"), QByteArray("not json"), QByteArray()}) {
        SCOPED_TRACE(content.toStdString());
        Library& lib = open({{b, {"dog"}}});
        if (content.isEmpty())
            QFile::remove(undoTags());
        else
            writeAll(undoTags(), content);
        const QByteArray before = readAll(bundleFile("tags.json"));
        EXPECT_FALSE(lib.undoLastChange());
        EXPECT_EQ(readAll(bundleFile("tags.json")), before);
        EXPECT_FALSE(lib.autoPublishPending());
    }
}

// An undo record cut short, or holding what JSON cannot hold (NaN), is kept aside and told once:
// the change it was for can no longer be undone, and nothing else is touched.
TEST_F(LibraryUndo, ADamagedUndoRecordIsKeptAsideAndToldOnce)
{
    const QString record = support("undo.previous.json");
    // A record holding NaN was told as one that breaks off part-way: it is damaged, not cut.
    const std::pair<QByteArray, const char*> cases[] = {
        {R"({"label": "auto-tag “v”", "snapshot": "abc", "videos": ["/home/u/v/b.m)",
         "it breaks off part-way"},
        {R"({"label": "auto-tag “v”", "snapshot": "abc", "videos": [], "at": NaN})",
         "it is damaged part-way"},
    };
    for (const auto& [content, told] : cases) {
        SCOPED_TRACE(content.toStdString());
        for (const QString& copy : keptAsideCopies(record))
            QFile::remove(copy);
        writeAll(undoTags(), encodeTagStore(TagStore{{b, {"dog"}}}, true));
        writeAll(undoReadings(), R"({"facts": {}, "snapshot": "abc"})");
        writeAll(record, content);
        Library& lib = open({{b, {"cat"}}});
        EXPECT_EQ(lib.getTags(b), QStringList{"cat"});
        const QList<StorageTrouble> troubles = lib.takeTroubles();
        ASSERT_EQ(troubles.size(), 1);
        EXPECT_EQ(troubles.first().path, record);
        EXPECT_EQ(troubles.first().kind, StorageTrouble::Kind::unreadable);
        EXPECT_TRUE(troubles.first().reason.startsWith(told)) << troubles.first().reason.toStdString();
        EXPECT_TRUE(troubles.first().reason.endsWith("the last change can no longer be undone"))
            << troubles.first().reason.toStdString();
        EXPECT_EQ(readAll(troubles.first().keptCopy), content);
        EXPECT_TRUE(lib.undoLabel().isEmpty());
        EXPECT_FALSE(lib.undoLastChange());
        EXPECT_EQ(lib.getTags(b), QStringList{"cat"});

        Library& again = start();
        EXPECT_EQ(again.getTags(b), QStringList{"cat"});
        EXPECT_TRUE(again.takeTroubles().isEmpty());
    }
}

// ---- orphaned tags

TEST_F(LibraryOrphans, TagsWhoseEveryVideoIsGoneAreFound)
{
    const QString here = file("here.mp4", true);
    const QString gone = file("gone.mp4", false);
    const QString alsoGone = file("also-gone.mp4", false);
    Library& lib = open({{here, {"Dog", "beach"}}, {gone, {"dog", "Lost"}}, {alsoGone, {"Lost", "zebra"}}});
    EXPECT_EQ(show(find(lib)), show({"Lost", "zebra"}));
    // Nothing changes.
    EXPECT_FALSE(lib.undoable().has_value());
    EXPECT_EQ(lib.tags().size(), 3);
}

TEST_F(LibraryOrphans, HiddenVideosCountAsLiveButTheirOwnTagsAreNeverReported)
{
    const QString hiddenHere = file("hidden.mp4", true);
    const QString hiddenGone = file("hidden-gone.mp4", false);
    const QString gone = file("gone.mp4", false);
    Library& lib =
        open({{hiddenHere, {"secret", "shared"}}, {hiddenGone, {"vanished"}}, {gone, {"shared", "old"}}},
             {{"hidden", QJsonArray{hiddenHere, hiddenGone}}});
    EXPECT_EQ(show(find(lib)), show({"old"}));
}

TEST_F(LibraryOrphans, VideosOnAVolumeThatIsNotMountedAreNotCountedAsGone)
{
    const QString point = mountShare();
    writeAll(point + "/kept.mp4", "v");
    const QString localGone = file("gone.mp4", false);
    const QString localHere = file("here.mp4", true);
    Library& lib = open({{"Share/kept.mp4", {"kept"}},
                         {"Share/missing.mp4", {"missing"}},
                         {"Away/trip.mp4", {"trip"}},
                         {"Away", {"whole volume"}},
                         {localGone, {"lost"}},
                         {localHere, {"here"}}});

    // The unmounted share "Away" cannot be checked: its tags are not reported.
    EXPECT_EQ(show(find(lib)), show({"lost", "missing"}));

    EXPECT_EQ(clear(lib), 2);
    const TagStore expected{{"Share/kept.mp4", {"kept"}},
                            {"Away/trip.mp4", {"trip"}},
                            {"Away", {"whole volume"}},
                            {localHere, {"here"}}};
    EXPECT_EQ(show(lib.tags()), show(expected));
    EXPECT_EQ(show(storedTags()), show(expected));

    // Once the share is back, its videos are checked like any other.
    setMountTable(std::make_shared<FixedMountTable>(
        QList<MountedVolume>{{"Share", point, true}, {"Away", folder().file("mnt/Away"), true}}));
    QDir().mkpath(folder().file("mnt/Away"));
    EXPECT_EQ(show(find(lib)), show({"trip"}));
}

TEST_F(LibraryOrphans, ClearingRemovesOnlyTheTagsOfGoneVideosAndCanBeUndone)
{
    const QString here = file("here.mp4", true);
    const QString gone = file("gone.mp4", false);
    writeReadingsFile({{gone, {"Kyoto"}}});
    Library& lib = open({{here, {"dog"}}, {gone, {"dog", "cat"}}});
    const TagStore before = lib.tags().toStore();

    EXPECT_EQ(clear(lib), 1);
    EXPECT_EQ(show(lib.tags()), show(TagStore{{here, {"dog"}}}));
    // Readings stay.
    EXPECT_EQ(show(lib.facts().byKey.value(gone)), show({"Kyoto"}));
    EXPECT_EQ(lib.undoLabel(), "clearing orphaned tags");
    EXPECT_TRUE(lib.undoLastChange());
    EXPECT_EQ(show(lib.tags()), show(before));
}

TEST_F(LibraryOrphans, ClearingWhenEveryFileExistsSavesNothingAndKeepsTheUndoOfTheChangeBefore)
{
    const QString here = file("here.mp4", true);
    Library& lib = open({{here, {"dog", "cat"}}});
    lib.deleteTag("cat");
    lib.waitForSaves();
    const QByteArray stored = readAll(bundleFile("tags.json"));

    EXPECT_EQ(clear(lib), 0);
    lib.waitForSaves();
    EXPECT_EQ(readAll(bundleFile("tags.json")), stored);
    EXPECT_EQ(lib.undoLabel(), "deleting “cat”");
    EXPECT_TRUE(lib.undoLastChange());
    EXPECT_EQ(show(lib.tags()), show(TagStore{{here, {"dog", "cat"}}}));
}

TEST_F(LibraryUndo, DeletingSeveralTagsIsUndoneAsOne)
{
    Library& lib = open({{b, {"dog", "cat", "bird"}}, {c, {"Cat"}}});
    lib.setHeading(QString("Animals"), {"cat", "dog"});
    const TagStore before = lib.tags().toStore();
    lib.deleteTags({"cat", "dog"});
    EXPECT_EQ(show(lib.tags()), show(TagStore{{b, {"bird"}}}));
    EXPECT_TRUE(lib.groups().isEmpty());
    EXPECT_TRUE(lib.undoLastChange());
    EXPECT_EQ(show(lib.tags()), show(before));
    EXPECT_EQ(show(storedTags()), show(before));
}

TEST_F(LibraryOrphans, AKeyTaggedMeanwhileIsKeptAndOneRemovedMeanwhileIsPassedOver)
{
    const QString gone = file("gone.mp4", false);
    const QString alsoGone = file("also-gone.mp4", false);
    Library& lib = open({{gone, {"dog"}}, {alsoGone, {"cat"}}});
    std::optional<int> removed;
    lib.clearOrphanedTags([&](int n) { removed = n; });
    // Before the answer comes back: one listed key is removed, a new one is tagged.
    lib.forgetVideo(alsoGone);
    lib.addTag("new", {file("later.mp4", false)});
    ASSERT_TRUE(waitUntil([&] { return removed.has_value(); }));
    EXPECT_EQ(*removed, 2);
    EXPECT_EQ(show(lib.tags()), show(TagStore{{file("later.mp4", false), {"new"}}}));
}

TEST_F(LibraryOrphans, AnAnswerForALibraryThatIsGoneIsDropped)
{
    const QString gone = file("gone.mp4", false);
    open({{gone, {"dog"}}});
    bool answered = false;
    library->findOrphanedTags([&](const QStringList&) { answered = true; });
    library.reset();
    waitForDiskWork(20000);
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
}

TEST_F(LibraryOrphans, ThousandsOfVideosAreCheckedInParallel)
{
    // More videos than one worker takes, so that several check their share of the files.
    TagStore store;
    int gone = 0;
    for (int i = 0; i < 5000; ++i) {
        const bool present = i % 7 != 0;
        gone += present ? 0 : 1;
        QStringList tags{QString("shared %1").arg(i % 11)};
        if (!present)
            tags.append(QString("only %1").arg(i));
        store.insert(file(QString("many/%1.mp4").arg(i), present), tags);
    }
    Library& lib = open(store);
    const QStringList orphaned = find(lib);
    EXPECT_EQ(orphaned.size(), gone);
    EXPECT_TRUE(
        std::all_of(orphaned.begin(), orphaned.end(), [](const QString& t) { return t.startsWith("only"); }));
    EXPECT_EQ(clear(lib), gone);
    EXPECT_EQ(lib.tags().size(), 5000 - gone);
}
