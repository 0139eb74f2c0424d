/*
 * Runs duplicate scans and discards over real files in a temporary folder and checks the sets
 * found, the saved records, the tags and the notice shown at the end. A test writes its files,
 * scans in quick or full mode, may choose which copy to keep, then discards and looks at both disk
 * and library. The finder works asynchronously, so the fixture's helpers wait for its signals and
 * callbacks before a test reads any result. The Trash is redirected into the temporary folder, or
 * replaced by a stub that reports a volume without one.
 */
#include "duplicates/DuplicateFinder.h"

#include "duplicates/DuplicateScan.h"
#include "library/LibraryHarness.h"
#include "library/ScratchVolume.h"
#include "library/TagLimits.h"

#include <QCryptographicHash>
#include <sys/mount.h>
#include <unistd.h>

using namespace brc;
using namespace brc::test;

namespace {

// Gives repeatable contents: the same size and seed always yield the same bytes, so two calls make
// true copies. A middleChange of zero or more raises that one byte by one and leaves the size
// alone, which makes a look-alike that only a full read can tell apart.
QByteArray clipBytes(qsizetype size, char seed, qsizetype middleChange = -1)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The pattern repeats every 251 bytes. With seed 1, byte 0 is 1, byte 1 is 14 and byte 20 is
    // 10, as 260 % 251 is 9.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(seed + (i * 13) % 251);
    if (middleChange >= 0)
        bytes[middleChange] = char(bytes[middleChange] + 1);
    return bytes;
}

// Holds one finder on the harness's library, together with what it last told the user. Tests
// change files and choices through the library and the finder, and use the waiting helpers to let
// the work finish.
class DuplicateFinderTest : public LibraryHarness {
protected:
    void SetUp() override
    {
        LibraryHarness::SetUp();
        // Points the Trash into the test's own folder before anything can be discarded, so a spare
        // ends up under .trash-home/Trash/files, where a test can look for it.
        trash = std::make_unique<ScopedXdg>(videos.file(".trash-home"));
        open();
        finder = std::make_unique<DuplicateFinder>(*library);
        // Only the latest notice is kept; a second one overwrites the first.
        finder->setNotify([this](const QString& title, const QString& detail) {
            noticeTitle = title;
            noticeDetail = detail;
        });
        statuses.clear();
        // Records every status as it passes, since by the end of a scan status() gives only the
        // last one, "Done.".
        QObject::connect(finder.get(), &DuplicateFinder::statusChanged,
                         [this] { statuses.append(finder->status()); });
    }
    void TearDown() override
    {
        // The finder was built on the library, so it goes before the harness takes the library
        // down.
        finder.reset();
        LibraryHarness::TearDown();
    }

    // Sets XDG_DATA_HOME for as long as it lives and puts the former value back when destroyed.
    struct ScopedXdg {
        explicit ScopedXdg(const QString& path) : old(qgetenv("XDG_DATA_HOME"))
        {
            qputenv("XDG_DATA_HOME", QFile::encodeName(path));
        }
        ~ScopedXdg() { qputenv("XDG_DATA_HOME", old); }
        QByteArray old;
    };

    // The byte copies, a same-size look-alike, and a file of its own.
    void makeFiles(const QString& under = "Clips")
    {
        // Both a.mp4 and sub/b.mp4 hold the same bytes; c.mp4 has their size but differs at byte
        // 150000; d.mp4 is alone in its size. The text file repeats a.mp4's bytes, yet must not be
        // counted, because it is not a video: a scan sees four files.
        writeAll(videos.file(under + "/a.mp4"), clipBytes(300000, 1));
        writeAll(videos.file(under + "/sub/b.mp4"), clipBytes(300000, 1));
        writeAll(videos.file(under + "/c.mp4"), clipBytes(300000, 1, 150000));
        writeAll(videos.file(under + "/d.mp4"), clipBytes(1000, 9));
        writeAll(videos.file(under + "/notes.txt"), clipBytes(300000, 1));
    }
    QString path(const QString& name) const { return videos.file(name); }
    // Makes the given folders the current scan, runs it and returns once its results can be read.
    // With verify off, sets rest on size and fingerprint alone; with it on, candidates are hashed
    // in full.
    void scan(const QStringList& folders, bool verify)
    {
        library->setVerifyDupes(verify);
        library->addScan(folders);
        bool refreshed = false;
        // Connected before the scan starts, so that the signal cannot be missed, and dropped
        // afterwards because the lambda writes to a local of this call.
        auto connection =
            QObject::connect(finder.get(), &DuplicateFinder::refreshed, [&] { refreshed = true; });
        finder->startScan();
        ASSERT_TRUE(waitUntil([&] { return !finder->scanning() && refreshed; }));
        QObject::disconnect(connection);
        // The saved scan's counts follow the refresh.
        ASSERT_TRUE(waitUntil([&] { return library->currentScan()->ran > 0; }));
    }
    // Lists the paths of each set in the finder's own order, so comparisons also check the order
    // of sets and of copies within them.
    QList<QStringList> shownKeys() const
    {
        QList<QStringList> keys;
        for (const DupeGroup& group : finder->groups())
            keys.append(group.keys);
        return keys;
    }
    // Rebuilds the sets without a new scan and waits for them. A changed keeper or spared copy is
    // looked up in groups() only after this.
    void refreshNow()
    {
        bool refreshed = false;
        auto connection =
            QObject::connect(finder.get(), &DuplicateFinder::refreshed, [&] { refreshed = true; });
        finder->refresh();
        ASSERT_TRUE(waitUntil([&] { return refreshed; }));
        QObject::disconnect(connection);
    }
    // Discards the spare of a scan of Clips on a volume without a Trash, answering the question
    // for a folder with Spares; `before` runs once the keeper is chosen. Gives the questions asked.
    QStringList discardWithoutTrash(const std::function<void()>& before)
    {
        makeFiles();
        scan({path("Clips")}, true);
        // Naming a.mp4 as the keeper leaves sub/b.mp4 as the one spare, so the callers know which
        // file will move.
        finder->chooseKeeper(finder->groups().first().id, path("Clips/a.mp4"), "your choice");
        before();
        // Stands in for the real Trash, so the folder question comes up whatever the test
        // machine's volumes support.
        finder->setTrash([](const QString&) {
            return TrashOutcome{TrashOutcome::Kind::noTrash, "Operation not supported"};
        });
        QStringList asked;
        finder->setAskForFolder(
            [&](const QString& root, const QString& reason, DuplicateFinder::FolderAnswer answer) {
                // Each question is noted as root and reason, for instance "/ Operation not
                // supported"; the number of entries is the number of times the user was asked.
                asked.append(root + " " + reason);
                answer(path("Spares"));
            });
        discard();
        return asked;
    }
    // Discards the spares of the shown sets, waits for the callback, then refreshes so that
    // groups() reflects the files that are left.
    void discard()
    {
        bool finished = false;
        finder->discardShownSets([&] { finished = true; });
        ASSERT_TRUE(waitUntil([&] { return finished; }));
        refreshNow();
    }

    TempFolder videos;
    // Declared after the folder, so it is destroyed first: the environment is put back before the
    // folder it points into goes away.
    std::unique_ptr<ScopedXdg> trash;
    std::unique_ptr<DuplicateFinder> finder;
    QStringList statuses;
    QString noticeTitle, noticeDetail;
};

} // namespace

TEST_F(DuplicateFinderTest, WithoutFoldersThereIsNothingToScan)
{
    // The scan() helper would wait for a refresh; here the refusal must be there as soon as
    // startScan() returns.
    library->addScan({});
    finder->startScan();
    EXPECT_FALSE(finder->scanning());
    EXPECT_EQ(finder->status(), "Add a folder to scan.");
}

TEST_F(DuplicateFinderTest, QuickScanFindsCopiesAndLookAlikes)
{
    makeFiles();
    scan({path("Clips")}, false);
    // The look-alike belongs to the set here: the quick fingerprint does not notice its one
    // changed byte, which is why the set is not marked as verified.
    EXPECT_EQ(shownKeys(),
              (QList<QStringList>{{path("Clips/a.mp4"), path("Clips/c.mp4"), path("Clips/sub/b.mp4")}}));
    EXPECT_FALSE(finder->groups().first().verified);
    EXPECT_EQ(finder->sweptCount(), 4);
    EXPECT_EQ(statuses.first(), "Listing files…");
    // The three files of 300000 bytes go on to fingerprinting; d.mp4 has no partner in size and is
    // left out, so it gets no record either.
    EXPECT_TRUE(statuses.contains("3 of 4 share a size — fingerprinting…"));
    EXPECT_EQ(finder->status(), "Done.");
    const DupeScan saved = *library->currentScan();
    EXPECT_EQ(saved.seen, 4);
    EXPECT_EQ(saved.groups, 1);
    // The unique file has no record; the others have fingerprints but no full hash.
    EXPECT_FALSE(library->prints().contains(path("Clips/d.mp4")));
    EXPECT_FALSE(library->prints().value(path("Clips/a.mp4")).full);
    EXPECT_TRUE(library->printsSavePending());
}

TEST_F(DuplicateFinderTest, VerifyingInFullSeparatesTheLookAlike)
{
    makeFiles();
    scan({path("Clips")}, true);
    // All three candidates are read in full, and c.mp4, left alone with its hash, drops out of the
    // set.
    EXPECT_EQ(shownKeys(), (QList<QStringList>{{path("Clips/a.mp4"), path("Clips/sub/b.mp4")}}));
    EXPECT_TRUE(finder->groups().first().verified);
    EXPECT_TRUE(statuses.contains("Verifying 3 of 3…"));
}

TEST_F(DuplicateFinderTest, EveryCopyOfALargeSetIsVerifiedWithItsOwnFilesHash)
{
    const QByteArray bytes = clipBytes(300000, 1);
    const QByteArray lookAlike = clipBytes(300000, 1, 150000);
    QStringList copies;
    for (int i = 0; i < 11; ++i) {
        // Padded to two digits so that name order matches number order: without it copy-10 would
        // sort before copy-2 and the comparison with the finder's keys would fail.
        copies.append(path(QString("Clips/copy-%1.mp4").arg(i, 2, 10, QChar('0'))));
        writeAll(copies.last(), bytes);
    }
    writeAll(path("Clips/look-alike.mp4"), lookAlike);
    scan({path("Clips")}, true);
    EXPECT_EQ(shownKeys(), QList<QStringList>{copies});
    EXPECT_TRUE(finder->groups().first().verified);
    EXPECT_TRUE(statuses.contains("Verifying 12 of 12…"));
    const auto sha256 = [](const QByteArray& data) {
        return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().toStdString();
    };
    // Each record is checked against the hash of that file's own bytes, so a result stored under
    // another file's path shows up, above all the look-alike's.
    for (const QString& copy : copies)
        EXPECT_EQ(library->prints().value(copy).full.value_or("none").toStdString(), sha256(bytes))
            << copy.toStdString();
    EXPECT_EQ(library->prints().value(path("Clips/look-alike.mp4")).full.value_or("none").toStdString(),
              sha256(lookAlike));
}

// Two folders of one scan that are one directory (a link, or a bind mount) made each file its
// own duplicate, and a discard then trashed the copy being kept.
TEST_F(DuplicateFinderTest, AnAliasedFolderIsNotACopyOfItself)
{
    // The sizes differ by one byte, so these two can never pair up; any set found would be a file
    // matched with itself through another path.
    writeAll(path("Real/x.mp4"), clipBytes(200000, 4));
    writeAll(path("Real/y.mp4"), clipBytes(200001, 4));
    ASSERT_TRUE(QFile::link(path("Real"), path("Linked")));
    QDir().mkpath(path("Bound"));
    // A bind mount needs privileges. Where it is refused, Bound stays an empty folder and the
    // symbolic link alone carries the test.
    const bool bound = ::mount(QFile::encodeName(path("Real")).constData(),
                               QFile::encodeName(path("Bound")).constData(), nullptr, MS_BIND, nullptr) == 0;
    scan({path("Real"), path("Linked"), path("Bound")}, false);
    // Unmounted before the checks, so the temporary folder can be removed whatever they find. A
    // failed assertion inside scan() leaves only that helper, so this line is still reached.
    if (bound)
        ::umount2(QFile::encodeName(path("Bound")).constData(), MNT_DETACH);
    EXPECT_TRUE(finder->groups().isEmpty()) << "bind mount used: " << bound;
    EXPECT_EQ(finder->sweptCount(), 2)
        << "each file counts once, however many ways lead to it; bind mount used: " << bound;
    ASSERT_TRUE(library->currentScan());
    EXPECT_EQ(library->currentScan()->seen, 2);
}

TEST_F(DuplicateFinderTest, APausedFolderKeepsItsRecordsAndARescanPrunesUniqueSizes)
{
    makeFiles();
    writeAll(path("Other/o.mp4"), clipBytes(5000, 2));
    writeAll(path("Other/p.mp4"), clipBytes(5000, 2));
    scan({path("Other")}, false);
    ASSERT_TRUE(library->prints().contains(path("Other/o.mp4")));
    // Other is no longer among the scanned folders, but its records must outlast this scan.
    scan({path("Clips")}, false);
    EXPECT_TRUE(library->prints().contains(path("Other/o.mp4")));
    // With c.mp4 gone and b.mp4 one byte longer, a.mp4 is the only file of its size, so its record
    // is dropped although the file itself never changed.
    QFile::remove(path("Clips/c.mp4"));
    writeAll(path("Clips/sub/b.mp4"), clipBytes(300001, 1));
    scan({path("Clips")}, false);
    EXPECT_FALSE(library->prints().contains(path("Clips/a.mp4")));
    EXPECT_TRUE(finder->groups().isEmpty());
}

TEST_F(DuplicateFinderTest, KeeperChoicesPoliciesAndFilter)
{
    makeFiles();
    writeAll(path("Other/o.mp4"), clipBytes(5000, 2));
    writeAll(path("Other/p.mp4"), clipBytes(5000, 2));
    scan({path("Clips"), path("Other")}, false);
    ASSERT_EQ(finder->groups().size(), 2);
    // Three copies of 300000 bytes with one kept free 600000; the pair in Other frees 5000. That
    // makes two spares plus one, three in all.
    EXPECT_EQ(finder->groups().first().reclaim, 600000); // the largest set first
    EXPECT_EQ(finder->discardCount(), 3);
    // The filter ignores case and surrounding spaces. Totals and the keep policy then cover only
    // the matching set, so the policy makes one choice, not two.
    finder->setFilter("  OTHER ");
    EXPECT_EQ(finder->filteredGroups().size(), 1);
    EXPECT_EQ(finder->reclaimTotal(), 5000);
    EXPECT_EQ(finder->applyKeepPolicy(KeepPolicy::shortestPath), 1);
    EXPECT_EQ(finder->keeperChoice().size(), 1);
    finder->setFilter("");
    // Taken as a copy, since refreshing rebuilds the list that groups() returns.
    const DupeGroup clips = finder->groups().first();
    finder->chooseKeeper(clips.id, path("Clips/sub/b.mp4"), "your choice");
    refreshNow();
    EXPECT_EQ(finder->groups().first().keeper, path("Clips/sub/b.mp4"));
    EXPECT_EQ(finder->groups().first().why, "your choice");
    // A choice for a set that no longer holds the copy stops applying.
    library->setSparedDupes({path("Clips/sub/b.mp4")});
    library->invalidateDupeCaches();
    refreshNow();
    EXPECT_NE(finder->groups().first().keeper, path("Clips/sub/b.mp4"));
}

TEST_F(DuplicateFinderTest, DiscardCarriesTagsAndTrashesTheSpares)
{
    makeFiles();
    // Verified in full so that c.mp4 is not in the set; a quick scan would make it a spare and
    // discard it too.
    scan({path("Clips")}, true);
    library->setTags({"Beach"}, path("Clips/a.mp4"));
    // Tags are merged without regard to case and the keeper's spelling wins: "beach" adds nothing
    // to "Beach", and only "Sunset" is new.
    library->setTags({"beach", "Sunset"}, path("Clips/sub/b.mp4"));
    finder->chooseKeeper(finder->groups().first().id, path("Clips/a.mp4"), "your choice");
    discard();
    EXPECT_EQ(library->getTags(path("Clips/a.mp4")), (QStringList{"Beach", "Sunset"}));
    EXPECT_FALSE(library->tags().contains(path("Clips/sub/b.mp4")));
    EXPECT_EQ(storedTags().value(path("Clips/a.mp4")), (QStringList{"Beach", "Sunset"}));
    EXPECT_FALSE(QFile::exists(path("Clips/sub/b.mp4")));
    EXPECT_TRUE(QFile::exists(path(".trash-home/Trash/files/b.mp4")));
    EXPECT_TRUE(QFile::exists(path("Clips/a.mp4")));
    EXPECT_FALSE(library->prints().contains(path("Clips/sub/b.mp4")));
    EXPECT_EQ(noticeTitle, "Done");
    // 300000 / 1024 is 292.97, shown as 293.0.
    EXPECT_TRUE(noticeDetail.startsWith("1 copy discarded, 293.0 KiB reclaimed."))
        << noticeDetail.toStdString();
    EXPECT_TRUE(finder->groups().isEmpty());
}

// Combining the two copies' tags used to set the kept copy's list whatever its length.
TEST_F(DuplicateFinderTest, DiscardFillsTheKeptCopyOnlyUpToTheTagLimitAndSaysSo)
{
    makeFiles();
    scan({path("Clips")}, true);
    QStringList full;
    for (int i = 0; i < maxTagsPerVideo; ++i)
        full.append(QStringLiteral("t%1").arg(i));
    library->setTags(full, path("Clips/a.mp4"));
    // "T7" is already there as "t7" and needs no room, so "Sunset" is the only tag refused. The
    // refusal does not stop the discard: the spare still goes to the Trash.
    library->setTags({"T7", "Sunset"}, path("Clips/sub/b.mp4"));
    QStringList refusals;
    QObject::connect(library.get(), &Library::tagRefused, [&](const QString& title, const QString& detail) {
        refusals.append(title + " | " + detail);
    });
    finder->chooseKeeper(finder->groups().first().id, path("Clips/a.mp4"), "your choice");
    discard();
    EXPECT_EQ(library->getTags(path("Clips/a.mp4")), full);
    EXPECT_EQ(storedTags().value(path("Clips/a.mp4")), full);
    EXPECT_EQ(refusals, QStringList{"Too many tags | A video can have at most 1,000 tags; “Sunset” was not "
                                    "added to “a.mp4”."});
    EXPECT_TRUE(QFile::exists(path(".trash-home/Trash/files/b.mp4")));
}

TEST_F(DuplicateFinderTest, AVolumeWithoutTrashSendsCopiesToTheChosenFolder)
{
    // The name b.mp4 is already taken in the chosen folder, so the spare must arrive as "b
    // (2).mp4" and not overwrite it. The answer is remembered for the volume's root.
    const QStringList asked = discardWithoutTrash([&] { writeAll(path("Spares/b.mp4"), "taken"); });
    EXPECT_EQ(asked, QStringList{"/ Operation not supported"});
    EXPECT_TRUE(QFile::exists(path("Spares/b (2).mp4")));
    EXPECT_EQ(library->discardFolders().value("/"), path("Spares"));
    EXPECT_TRUE(noticeDetail.startsWith("1 copy discarded")) << noticeDetail.toStdString();
}

// The folder chosen for a volume without a Trash was deleted since: it is asked for again, rather
// than moved into (which would fail the copy with a move error).
TEST_F(DuplicateFinderTest, AChosenFolderDeletedSinceIsAskedForAgain)
{
    // Leaves the library with a remembered folder that no longer exists. The discard must ask
    // once, store the new answer in its place and not create the old folder again.
    const QStringList asked = discardWithoutTrash([&] {
        QDir().mkpath(path("Gone"));
        library->setDiscardFolders({{"/", path("Gone")}});
        QDir(path("Gone")).removeRecursively();
        QDir().mkpath(path("Spares"));
    });
    EXPECT_EQ(asked, QStringList{"/ Operation not supported"});
    EXPECT_TRUE(QFile::exists(path("Spares/b.mp4")));
    EXPECT_FALSE(QFileInfo::exists(path("Gone")));
    EXPECT_EQ(library->discardFolders().value("/"), path("Spares"));
    EXPECT_TRUE(noticeDetail.startsWith("1 copy discarded")) << noticeDetail.toStdString();
}

TEST_F(DuplicateFinderTest, CancellingTheQuestionFailsTheCopyAndAsksAgainNextTime)
{
    makeFiles();
    // A third true copy gives two spares, which shows whether a cancelled question is repeated
    // within one discard.
    writeAll(path("Clips/e.mp4"), clipBytes(300000, 1));
    scan({path("Clips")}, true);
    finder->chooseKeeper(finder->groups().first().id, path("Clips/a.mp4"), "your choice");
    finder->setTrash([](const QString&) {
        return TrashOutcome{TrashOutcome::Kind::noTrash, "no Trash here"};
    });
    int asked = 0;
    finder->setAskForFolder([&](const QString&, const QString&, DuplicateFinder::FolderAnswer answer) {
        ++asked;
        // No folder means the user cancelled. Nothing is remembered, so the second spare asks
        // again and both fail with the Trash's own reason.
        answer(std::nullopt);
    });
    discard();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(library->discardFolders().value("/"), "");
    // The order in which the two spares are handled is not fixed, so either listing is accepted.
    EXPECT_TRUE(
        noticeDetail.contains("\n\n2 could not be moved:\ne.mp4: no Trash here\nb.mp4: no Trash here") ||
        noticeDetail.contains("\n\n2 could not be moved:\nb.mp4: no Trash here\ne.mp4: no Trash here"))
        << noticeDetail.toStdString();
}

// A spare that became a link to the kept file after the scan listed it (another program made
// it one) is the kept file itself: it is left where it is, and the keeper keeps its tags.
TEST_F(DuplicateFinderTest, ASpareThatBecameTheKeptFileAfterTheScanIsLeftAlone)
{
    makeFiles();
    scan({path("Clips")}, true);
    finder->chooseKeeper(finder->groups().first().id, path("Clips/a.mp4"), "your choice");
    library->setTags({"Beach"}, path("Clips/a.mp4"));
    // Removed first because link() fails when the new name exists. Afterwards both paths name one
    // file, and the set listed by the scan still calls one of them a spare.
    ASSERT_TRUE(QFile::remove(path("Clips/sub/b.mp4")));
    ASSERT_EQ(::link(QFile::encodeName(path("Clips/a.mp4")).constData(),
                     QFile::encodeName(path("Clips/sub/b.mp4")).constData()),
              0);
    bool finished = false;
    finder->discardShownSets([&] { finished = true; });
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_TRUE(noticeDetail.endsWith("1 could not be moved:\nb.mp4: it is the copy being kept, reached by "
                                      "another path"))
        << noticeDetail.toStdString();
    EXPECT_TRUE(QFile::exists(path("Clips/sub/b.mp4")));
    EXPECT_TRUE(QFile::exists(path("Clips/a.mp4")));
    EXPECT_FALSE(QFile::exists(path(".trash-home/Trash/files/b.mp4")));
    EXPECT_EQ(library->getTags(path("Clips/a.mp4")), QStringList{"Beach"});
}

// Every Trash failure used to be shown as a volume without a Trash.
TEST_F(DuplicateFinderTest, AFailureOfTheTrashShowsItsRealReason)
{
    makeFiles();
    scan({path("Clips")}, true);
    finder->chooseKeeper(finder->groups().first().id, path("Clips/a.mp4"), "your choice");
    int asked = 0;
    // Would accept a folder if asked, but the count must stay zero: only a volume without a Trash
    // leads to the question, and a missing file is reported as a plain failure.
    finder->setAskForFolder([&](const QString&, const QString&, DuplicateFinder::FolderAnswer answer) {
        ++asked;
        answer(path("Spares"));
    });
    QFile::remove(path("Clips/sub/b.mp4")); // gone between the scan and the discard
    bool finished = false;
    finder->discardShownSets([&] { finished = true; });
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(noticeDetail.endsWith("1 could not be moved:\nb.mp4: the file is not there any more"))
        << noticeDetail.toStdString();
}

TEST_F(DuplicateFinderTest, ATmpfsWithoutAUsableTrashIsAVolumeWithoutTrash)
{
    ScratchVolume volume;
    BRC_NEED_SCRATCH_VOLUME(volume);
    writeAll(volume.file("clip.mp4"), "x");
    // The volume's own Trash cannot be made: a file stands where its folder would go.
    writeAll(volume.file(".Trash-" + QString::number(getuid())), "not a folder");
    // Calls the real Trash function without a finder. It must report the lack of a Trash, with a
    // reason, and leave the clip in place.
    const TrashOutcome outcome = moveToTrash(volume.file("clip.mp4"));
    EXPECT_EQ(outcome.kind, TrashOutcome::Kind::noTrash) << outcome.reason.toStdString();
    EXPECT_FALSE(outcome.reason.isEmpty());
    EXPECT_TRUE(QFile::exists(volume.file("clip.mp4")));
}

TEST(DiscardSummary, ListsTheFirstFiveFailures)
{
    QList<std::pair<QString, QString>> failures;
    for (int i = 1; i <= 7; ++i)
        failures.append({QString("/v/f%1.mp4").arg(i), "busy"});
    // All seven failures are counted but only the first five are named, each by file name without
    // its folder. 2048 bytes read as 2.0 KiB, and two copies take the plural.
    const QString detail = discardSummary(2, 2048, failures);
    EXPECT_EQ(detail,
              "2 copies discarded, 2.0 KiB reclaimed.\n\n7 could not be moved:\nf1.mp4: busy\nf2.mp4: busy\n"
              "f3.mp4: busy\nf4.mp4: busy\nf5.mp4: busy");
}
