// The fingerprint index: fingerprints.json and its debounced save, the duplicate groups and their
// caches, and the saved duplicate scans.

#include "TestSupport.h"
#include "library/DiskWork.h"
#include "library/JsonFile.h"
#include "library/Library.h"
#include "library/VolumeMap.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSemaphore>
#include <QThreadPool>
#include <atomic>
#include <cmath>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace brc;
using namespace brc::test;

namespace {

// The size needs more than 32 bits, and the fractions .25 and .5 are exact in binary, so entries
// can be compared with == after a trip through JSON.
PrintEntry print(const QString& fp, double seen = 1700000000.5, std::optional<QString> full = std::nullopt)
{
    return PrintEntry{1234567890123, 1699999999.25, fp, std::move(full), seen};
}

// A std::string lets a failed comparison print the paths as readable text.
std::string joined(const QStringList& list)
{
    return ("[" + list.join(", ") + "]").toStdString();
}

// Every test works in its own support folder with the machine's mounts kept out of its keys.
class LibraryPrints : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The mount table is replaced before the library is made, so that no key is built from the
        // real mounts. The state written next has an open profile and both migration flags set,
        // which keeps start-up migrations out of these tests.
        setMountTable(std::make_shared<FixedMountTable>(QList<MountedVolume>{}));
        writeAll(folder.file("state.json"), QJsonDocument(QJsonObject{{"recent", QJsonArray{}},
                                                                      {"progress", QJsonObject{}},
                                                                      {"progressSeen", QJsonObject{}},
                                                                      {"person", "Anna"},
                                                                      {"favoritesMigrated", true},
                                                                      {"metadataSeparated", true}})
                                                .toJson());
        library = std::make_unique<Library>(folder.path());
    }
    void TearDown() override
    {
        // The library goes before the machine's table comes back, so nothing it still does on its
        // way out sees the real mounts.
        library.reset();
        setMountTable(m_savedTable);
    }

    QString printsFile() const { return folder.file("fingerprints.json"); }
    QString stateFile() const { return folder.file("state.json"); }

    QList<DupeScan> storedScans() const
    {
        QList<DupeScan> scans;
        // An entry that cannot be read becomes a default scan instead of being skipped, so sizes
        // and positions still match the file and a comparison fails visibly.
        for (const QJsonValue& item : readObject(stateFile()).value("scans").toArray())
            scans.append(DupeScan::fromJson(item).value_or(DupeScan{}));
        return scans;
    }

    TempFolder folder;
    std::unique_ptr<Library> library;

private:
    // Initialised when the fixture is constructed, which is before SetUp() installs the fixed
    // table, so it holds the table to restore.
    std::shared_ptr<MountTable> m_savedTable = mountTable();
};

// The two empty classes share the fixture and only give their tests suite names of their own.
class LibraryDupes : public LibraryPrints {};
class LibraryScans : public LibraryPrints {};

// ---- fingerprints.json

TEST_F(LibraryPrints, TheIndexIsWrittenAsOneCompactObject)
{
    // Keys that need escaping, or more than one UTF-16 unit, come back as they went in.
    const QStringList keys{"/home/anna/Videos/a.mov", "Media/quote \" and \\ backslash.mp4",
                           QString("ctrl\x01\ttab\nline.mp4"), "Médias/été 🎬.mkv"};
    QHash<QString, PrintEntry> index;
    for (const QString& key : keys)
        index.insert(key, print("fp-" + key.left(3)));
    // Just one entry has the optional full print, so the loop below sees both forms: present, and
    // left out of the object altogether.
    index["Media/quote \" and \\ backslash.mp4"].full = QString(64, 'f');
    library->setPrints(index);
    library->schedulePrintsSave();
    library->savePrints();

    const QByteArray bytes = readAll(printsFile());
    // One key contains a line break, but JSON writes it escaped, so a raw newline in the bytes
    // could only come from indented output.
    EXPECT_FALSE(bytes.contains('\n'));
    EXPECT_FALSE(bytes.contains(": "));
    // The size must appear as a plain integer, not in exponent form.
    EXPECT_TRUE(bytes.contains("\"size\":1234567890123,"));
    const QJsonObject stored = QJsonDocument::fromJson(bytes).object();
    ASSERT_EQ(stored.size(), keys.size());
    for (const QString& key : keys) {
        const QJsonObject entry = stored.value(key).toObject();
        EXPECT_EQ(PrintEntry::fromJson(entry), index.value(key)) << key.toStdString();
        EXPECT_EQ(entry.contains("full"), index.value(key).full.has_value()) << key.toStdString();
    }
}

TEST_F(LibraryPrints, SavingWritesOnlyWhatChangedAndEndsThePendingSave)
{
    // setPrints() alone does not mark the index as changed; schedulePrintsSave() does, and
    // savePrints() writes nothing without that mark.
    library->setPrints({{"/v/a.mov", print("p")}});
    library->savePrints();
    EXPECT_FALSE(QFileInfo::exists(printsFile())) << "nothing was marked changed";

    library->schedulePrintsSave();
    EXPECT_TRUE(library->printsSavePending());
    library->savePrints(); // as at quit: at once
    EXPECT_FALSE(library->printsSavePending());
    EXPECT_TRUE(readObject(printsFile()).contains("/v/a.mov"));

    // With the file removed, a second write would show as a new file. The save before has used up
    // the mark, so none appears.
    QFile::remove(printsFile());
    library->savePrints();
    EXPECT_FALSE(QFileInfo::exists(printsFile()));
}

TEST_F(LibraryPrints, ABurstOfChangesIsWrittenOnceAfterTheQuietPeriod)
{
    library->setPrints({{"/v/a.mov", print("1")}});
    library->schedulePrintsSave();
    library->setPrints({{"/v/a.mov", print("2")}});
    library->schedulePrintsSave();
    library->setPrints({{"/v/a.mov", print("3")}});
    // Each request replaces the one before it. The file ends up with print "3" and no save is left
    // waiting, so the three requests came to a single write.
    library->schedulePrintsSave();
    EXPECT_FALSE(QFileInfo::exists(printsFile()));

    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(printsFile()); }));
    EXPECT_EQ(readObject(printsFile()).value("/v/a.mov").toObject().value("fp"), "3");
    EXPECT_FALSE(library->printsSavePending()) << "no second write is waiting";
}

TEST_F(LibraryPrints, AnIndexOverTheCapLosesItsLeastRecentlySeenEntries)
{
    QHash<QString, PrintEntry> index;
    // One entry more than the cap, with seen times in mixed order: i = 1 gives 1e9 + 7919, i = 6
    // gives 47514 % 40001 = 7513. 7919 and 40001 share no factor, so the first 40001 times all
    // differ, and i = 0 has the lowest, 1e9 itself.
    for (int i = 0; i < Library::printsCap + 1; ++i)
        index.insert(QString("/v/%1.mov").arg(i),
                     print(QString::number(i), 1e9 + double((i * 7919) % 40001)));
    const QString oldest = "/v/0.mov";
    library->setPrints(index);
    library->invalidateDupeCaches();
    // Read after the caches were dropped, because dropping them raises the number by one. Any
    // later change would come from the save.
    const int revision = library->indexRevision();
    library->schedulePrintsSave();
    library->savePrints();

    // The save trims the index in memory as well as the file, so both hold the same entries
    // afterwards.
    EXPECT_EQ(library->prints().size(), Library::printsCap);
    EXPECT_FALSE(library->prints().contains(oldest));
    const QJsonObject stored = readObject(printsFile());
    EXPECT_EQ(stored.size(), Library::printsCap);
    EXPECT_FALSE(stored.contains(oldest));
    EXPECT_EQ(library->indexRevision(), revision) << "trimming leaves the caches alone";
}

TEST_F(LibraryPrints, ANumberJsonCannotHoldLeavesThePreviousFile)
{
    library->setPrints({{"/v/a.mov", print("p")}});
    library->schedulePrintsSave();
    library->savePrints();
    const QByteArray before = readAll(printsFile());

    // JSON has no form for NaN, so the save has to give up as a whole: the old file keeps its
    // bytes and no temporary file stays behind.
    library->setPrints({{"/v/a.mov", print("p", std::nan(""))}});
    library->schedulePrintsSave();
    library->savePrints();
    EXPECT_EQ(readAll(printsFile()), before);
    EXPECT_EQ(folder.entries().filter(QRegularExpression("\\.tmp$")), QStringList{});
}

TEST_F(LibraryPrints, TheIndexAndItsSetsComeBackWithTheLibrary)
{
    const QHash<QString, PrintEntry> index{
        {"/v/a.mov", print("same")},
        {"/v/copy of a.mov", print("same", 1700000001.0, QString(64, 'c'))},
        {"/v/b.mov", print("other")}};
    library->setPrints(index);
    library->invalidateDupeCaches();
    library->schedulePrintsSave();
    library->savePrints();
    ASSERT_EQ(library->countDupeGroups(), 1);

    library.reset();
    library = std::make_unique<Library>(folder.path());
    // The index is asked for first, with no wait in the test, and must already be complete. A
    // count taken before the read has ended can be 0, as the pipe test below shows, so this order
    // matters.
    EXPECT_EQ(library->prints(), index);
    EXPECT_EQ(library->countDupeGroups(), 1);
    // The two match by their fp although only the copy has a full print.
    EXPECT_EQ(library->listDuplicatesOf("/v/a.mov"), QStringList{"/v/copy of a.mov"});
    EXPECT_EQ(library->countDupeGroups(), 1);
    EXPECT_TRUE(library->takeTroubles().isEmpty());

    // An entry of the wrong form is left out, the rest read, and the file kept aside is told.
    QJsonObject stored = readObject(printsFile());
    // The size is text instead of a number, which makes this one entry unreadable while the three
    // good ones must survive.
    stored.insert("/v/broken.mov", QJsonObject{{"size", "big"}});
    writeAll(printsFile(), QJsonDocument(stored).toJson());
    library.reset();
    library = std::make_unique<Library>(folder.path());
    EXPECT_EQ(library->prints(), index);
    const QList<StorageTrouble> troubles = library->takeTroubles();
    ASSERT_EQ(troubles.size(), 1);
    EXPECT_EQ(troubles.first().path, printsFile());
    EXPECT_EQ(keptAsideCopies(printsFile()).size(), 1);
}

TEST_F(LibraryPrints, TheIndexIsReadOffTheGuiThreadAndASaveBeforeTheReadEndsLosesNothing)
{
    // a.mov and b.mov share a print, so the count is 1 once the file is read. The 0 expected
    // further down therefore shows that the count came before the read had ended.
    const QHash<QString, PrintEntry> stored{
        {"/v/a.mov", print("same")}, {"/v/b.mov", print("same")}, {"/v/c.mov", print("other")}};
    library->setPrints(stored);
    library->schedulePrintsSave();
    library->savePrints();
    const QByteArray bytes = readAll(printsFile());
    library.reset();

    // fingerprints.json becomes a pipe that a thread fills: the read lasts until the thread has
    // written it, which is once the test has saved, or after a short guard while the library
    // waits for it.
    ASSERT_TRUE(QFile::remove(printsFile()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(printsFile()).constData(), 0600), 0);
    // On Linux, opening a pipe for both reading and writing returns at once, even with no one at
    // the other end. It also keeps a writer on the pipe, so the library's read meets no end of
    // file until the thread closes it.
    const int pipe = ::open(QFile::encodeName(printsFile()).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(pipe, 0);
    QSemaphore saved;
    std::atomic<bool> written = false;
    std::thread writer([&] {
        // The result is ignored on purpose: after 300 ms the thread writes anyway, so a library
        // that waits for the file fails the checks on written instead of hanging the test.
        saved.tryAcquire(1, 300);
        EXPECT_EQ(::write(pipe, bytes.constData(), size_t(bytes.size())), bytes.size());
        // Set before the close, because a reader of the whole file is done only after the close.
        // Whoever waited for that finds written already true.
        written = true;
        ::close(pipe);
    });

    library = std::make_unique<Library>(folder.path());
    EXPECT_FALSE(written) << "the library waited for fingerprints.json before it was made";
    // The menu's count does not wait for the read either; it is told again once the read is in.
    EXPECT_EQ(library->countDupeGroups(), 0);
    EXPECT_FALSE(written) << "counting the duplicates waited for fingerprints.json";

    // A scan ends and its index is saved while the file is still being read.
    QHash<QString, PrintEntry> grown = library->prints();
    // The new entry goes on top of what prints() gives at this moment; the later checks demand it
    // together with the three stored ones, in memory and on disk.
    grown.insert("/v/d.mov", print("new"));
    library->setPrints(grown);
    library->schedulePrintsSave();
    library->savePrints();
    saved.release();
    writer.join();
    // The disk work has to end first, and the event loop then delivers whatever it posted to this
    // thread. Checking earlier could miss the merged index.
    waitForDiskWork();
    QCoreApplication::processEvents();

    QStringList held = library->prints().keys();
    // A QHash gives its keys in no fixed order, while a QJsonObject lists them sorted, so only
    // this list needs sorting.
    held.sort();
    EXPECT_EQ(joined(held), "[/v/a.mov, /v/b.mov, /v/c.mov, /v/d.mov]");
    EXPECT_EQ(library->prints().value("/v/d.mov"), print("new"));
    EXPECT_EQ(joined(readObject(printsFile()).keys()), "[/v/a.mov, /v/b.mov, /v/c.mov, /v/d.mov]");
    EXPECT_TRUE(library->takeTroubles().isEmpty());
}

// ---- duplicate groups

TEST_F(LibraryDupes, CachesLastUntilTheyAreDropped)
{
    library->setPrints({{"/v/a.mov", print("p")}, {"/v/b.mov", print("p")}});
    ASSERT_EQ(library->dupeGroups().size(), 1);
    EXPECT_EQ(joined(library->dupeGroups().first()), "[/v/a.mov, /v/b.mov]");
    EXPECT_EQ(library->countDupeGroups(), 1);

    // The prints no longer match, yet the count and the duplicates stay as they were: setPrints()
    // leaves the caches alone, and a caller must use invalidateDupeCaches() to see the change.
    library->setPrints({{"/v/a.mov", print("p")}, {"/v/b.mov", print("q")}});
    EXPECT_EQ(library->countDupeGroups(), 1) << "still the cached count";
    EXPECT_EQ(joined(library->listDuplicatesOf("/v/a.mov")), "[/v/b.mov]");

    const int revision = library->indexRevision();
    library->invalidateDupeCaches();
    // Each drop raises the revision by exactly one, so a holder of older results can tell that
    // they are out of date.
    EXPECT_EQ(library->indexRevision(), revision + 1);
    EXPECT_TRUE(library->dupeGroups().isEmpty());
    EXPECT_EQ(library->countDupeGroups(), 0);
    EXPECT_EQ(joined(library->listDuplicatesOf("/v/a.mov")), "[]");
}

TEST_F(LibraryDupes, SparedCopiesAreLeftOutOfTheIndexButNotTheCount)
{
    library->setPrints({{"/v/a.mov", print("three")},
                        {"/v/b.mov", print("three")},
                        {"/v/c.mov", print("three")},
                        {"/v/d.mov", print("two")},
                        {"/v/e.mov", print("two")},
                        {"Media/x.mov", print("share")},
                        {"/home/anna/x.mov", print("share")}});
    // Sparing b leaves a and c as each other's duplicates. Sparing d leaves e without a partner,
    // so e gets no entry at all.
    library->setSparedDupes({"/v/b.mov", "/v/d.mov"});
    library->invalidateDupeCaches();

    const QHash<QString, QStringList> expected{{"/v/a.mov", {"/v/c.mov"}},
                                               {"/v/c.mov", {"/v/a.mov"}},
                                               {"Media/x.mov", {"/home/anna/x.mov"}},
                                               {"/home/anna/x.mov", {"Media/x.mov"}}};
    EXPECT_EQ(library->dupeIndex(), expected);
    // The count goes by the prints "three", "two" and "share" and takes no notice of the spared
    // copies.
    EXPECT_EQ(library->countDupeGroups(), 3);
    EXPECT_EQ(joined(library->listDuplicatesOf("/v/e.mov")), "[]");
    // A path on a Mac share is looked up under its key without "/Volumes/".
    EXPECT_EQ(joined(library->listDuplicatesOf("/Volumes/Media/x.mov")), "[/home/anna/x.mov]");
}

// ---- saved scans

TEST_F(LibraryScans, ANewScanIsNamedSelectedAndSaved)
{
    const DupeScan unnamed = library->addScan({});
    EXPECT_EQ(unnamed.name, "New Scan");
    EXPECT_TRUE(
        QRegularExpression("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$").match(unnamed.id).hasMatch());
    EXPECT_EQ(library->scanId(), unnamed.id);
    EXPECT_EQ(library->currentScan(), unnamed);

    // The name is the last part of the first folder plus the number of further folders, so two
    // folders give "Movies + 1".
    const DupeScan folders = library->addScan({"/home/anna/Movies", "/media/anna/Disk"});
    EXPECT_EQ(folders.name, "Movies + 1");
    EXPECT_EQ(library->addScan({"/x"}, QString()).name, "") << "a given name is kept, even empty";

    // The built-in scan comes first and the three added ones follow in order, which makes four and
    // puts the Movies scan at position 2.
    EXPECT_EQ(storedScans().size(), 4);
    EXPECT_EQ(storedScans().at(2), folders);
    EXPECT_EQ(readObject(stateFile()).value("scan").toString(), library->scanId());
}

TEST_F(LibraryScans, RemovingKeepsTheBuiltInScanAndFallsBackToIt)
{
    const DupeScan a = library->addScan({"/a"});
    const DupeScan b = library->addScan({"/b"});

    // With state.json out of the way, any save would show as a new file. The same trick serves the
    // update test below.
    QFile::remove(stateFile());
    library->removeScan("auto");
    EXPECT_FALSE(QFileInfo::exists(stateFile())) << "nothing is saved";
    EXPECT_EQ(library->scans().size(), 3);

    library->removeScan(a.id);
    // b was added last and is therefore selected. Only the removal of the selected scan itself
    // moves the selection, back to "auto".
    EXPECT_EQ(library->scanId(), b.id) << "another scan's removal keeps the selection";
    library->removeScan(b.id);
    EXPECT_EQ(library->scanId(), "auto");
    EXPECT_EQ(library->scans(), QList<DupeScan>{DupeScan::builtIn()});
    EXPECT_EQ(storedScans(), QList<DupeScan>{DupeScan::builtIn()});
}

TEST_F(LibraryScans, UpdatingReplacesOnlyAStoredScan)
{
    DupeScan scan = library->addScan({"/a"});
    scan.ran = 1700000000;
    scan.seen = 120;
    scan.groups = 4;

    QFile::remove(stateFile());
    DupeScan stranger = scan;
    // Everything but the id matches a stored scan. Updates go by id, so this one is neither added
    // nor saved.
    stranger.id = "not-stored";
    library->updateScan(stranger);
    EXPECT_FALSE(QFileInfo::exists(stateFile()));

    library->updateScan(scan);
    EXPECT_EQ(library->currentScan(), scan);
    EXPECT_EQ(storedScans().last(), scan);

    // An unknown id is accepted as the selection, and currentScan() then gives no scan instead of
    // falling back to the built-in one, so callers have to handle the empty result.
    library->setScanId(QString("gone"));
    EXPECT_EQ(library->currentScan(), std::nullopt);
}

} // namespace
