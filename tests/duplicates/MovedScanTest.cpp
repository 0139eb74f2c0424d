/*
 * Drives MovedScan against real files in a temporary folder, with a fixed mount table making one
 * subfolder act as a network share. A test writes some videos, tags paths with or without a file
 * behind them, and runs the scan, which sorts the missing ones into repaired, offered as
 * candidates or unmatched. The tests then read the result from the scan's counts and texts and
 * from the library's tags, because a repair changes both. Library and scan last for one test, so a
 * test that runs several searches meets what the earlier ones left.
 */
#include "duplicates/MovedScan.h"

#include "duplicates/Fingerprints.h"
#include "library/LibraryHarness.h"

#include <QDateTime>
#include <QElapsedTimer>

using namespace brc;
using namespace brc::test;

namespace {

// A library whose tagged videos sit on a network share "Media" (a temporary folder standing in
// for the mount) and in a local folder.
class MovedScanTest : public LibraryHarness {
protected:
    // The mount table has to be in place before the library opens. "Media" points to a folder
    // created here, while "Stale" is listed as mounted but its folder is never made, which gives
    // the tests a share that cannot be read.
    void SetUp() override
    {
        LibraryHarness::SetUp();
        QDir().mkpath(share());
        setMountTable(std::make_shared<FixedMountTable>(
            QList<MountedVolume>{{"Media", share(), true}, {"Stale", files.file("not-mounted-here"), true}}));
        open();
    }
    // Without an argument this is the mount point itself, with no slash at its end.
    QString share(const QString& rest = {}) const
    {
        return files.file("Media") + (rest.isEmpty() ? "" : "/" + rest);
    }
    // Files share the same five bytes unless a test passes others, so they differ by name and
    // place but not by contents.
    void put(const QString& path, const QByteArray& bytes = "video") { writeAll(path, bytes); }
    // The signal is connected before the start so that a quick finish is not missed. It is
    // disconnected at the end because the lambda refers to a local variable, and the same scan is
    // run again by several tests.
    void run()
    {
        bool finished = false;
        auto connection = QObject::connect(&scan, &MovedScan::finished, [&] { finished = true; });
        scan.start(*library);
        ASSERT_TRUE(waitUntil([&] { return finished; }));
        QObject::disconnect(connection);
    }
    // Sorted, so that the tests do not depend on the order in which the walk meets the files.
    QStringList candidatePaths() const
    {
        QStringList paths;
        for (const MovedCandidate& c : scan.candidates())
            paths.append(c.newPath);
        paths.sort();
        return paths;
    }

    // Declared before the scan and therefore destroyed after it, so the folder object outlives the
    // scan that walks it.
    TempFolder files;
    MovedScan scan;
};

} // namespace

TEST_F(MovedScanTest, NothingTaggedNothingMissing)
{
    run();
    EXPECT_EQ(scan.phase(), MovedScan::Phase::done);
    EXPECT_EQ(scan.totalTagged(), 0);
    EXPECT_FALSE(scan.hasResults());
    // The file exists where its tag says, so the second search has one video to check and nothing
    // to repair. The repair count is then absent, not zero: an optional holding 0 would fail the
    // check below.
    put(share("a.mov"));
    library->setTags({"x"}, share("a.mov"));
    run();
    EXPECT_EQ(scan.totalTagged(), 1);
    EXPECT_FALSE(scan.repaired());
    EXPECT_EQ(scan.summary(), "All 1 in place — scanned the library");
}

TEST_F(MovedScanTest, AMovedVideoIsFoundReattachedAndUndone)
{
    // Only the new place gets a file. The old path is tagged without one, which makes it missing,
    // and the single file of that name is a certain match.
    put(share("New/clip.mov"));
    library->setTags({"Beach"}, share("Old/clip.mov"));
    run();
    EXPECT_EQ(scan.repaired(), 1);
    EXPECT_EQ(library->getTags(share("New/clip.mov")), QStringList{"Beach"});
    // Tags on a share are stored under the share's name and the path within it, not under the
    // mount point.
    EXPECT_FALSE(library->tags().contains("Media/Old/clip.mov"));
    EXPECT_EQ(library->undoLabel(), "reattaching moved videos");
    // The complete walk wrote the share's index.
    EXPECT_EQ(readNameIndex({{"Media", share()}}, QDateTime::currentSecsSinceEpoch()).value("clip.mov"),
              QStringList{share("New/clip.mov")});
    // Undo puts back exactly this repair, and the search that follows only offers it.
    library->setTags({"Kept"}, share("other.mov"));
    put(share("other.mov"));
    // Undoing starts a new search by itself, so the test waits for the phase instead of calling
    // run().
    scan.undoRepairs(*library);
    ASSERT_TRUE(waitUntil([&] { return scan.phase() == MovedScan::Phase::done; }));
    EXPECT_EQ(library->getTags(share("Old/clip.mov")), QStringList{"Beach"});
    EXPECT_TRUE(library->getTags(share("New/clip.mov")).isEmpty());
    EXPECT_EQ(library->getTags(share("other.mov")), QStringList{"Kept"});
    EXPECT_FALSE(scan.repaired());
    EXPECT_EQ(candidatePaths(), QStringList{share("New/clip.mov")});
}

// "Undo Repairs" took back whatever the library's one undo slot held, and the search it then
// ran made the same repairs again.
TEST_F(MovedScanTest, UndoRepairsTakesBackOnlyThisSearchsRepairs)
{
    put(share("New/clip.mov"));
    put(share("b.mov"));
    library->setTags({"Beach"}, share("Old/clip.mov"));
    run();
    ASSERT_EQ(scan.repaired(), 1);
    // A later change of the user's own takes the undo slot.
    library->recordUndo("adding a tag");
    library->setTags({"Mine"}, share("b.mov"));
    library->saveTags();
    scan.undoRepairs(*library);
    ASSERT_TRUE(waitUntil([&] { return scan.phase() == MovedScan::Phase::done; }));
    EXPECT_EQ(library->getTags(share("b.mov")), QStringList{"Mine"});
    EXPECT_EQ(library->getTags(share("Old/clip.mov")), QStringList{"Beach"});
    EXPECT_TRUE(library->getTags(share("New/clip.mov")).isEmpty());
    // The match is found again but waits for review instead of being repeated.
    EXPECT_EQ(scan.reviewCount(), 1);
}

TEST_F(MovedScanTest, SameNameInTwoPlacesIsOfferedForReview)
{
    // The two files differ from each other in case, and both count as the name clip.mov. One
    // missing video with two possible files gives two candidates but one video to review.
    put(share("One/Clip.MOV"));
    put(share("Two/clip.mov"));
    library->setTags({"x"}, share("Old/clip.mov"));
    run();
    EXPECT_FALSE(scan.repaired());
    EXPECT_EQ(candidatePaths(), (QStringList{share("One/Clip.MOV"), share("Two/clip.mov")}));
    EXPECT_EQ(scan.reviewCount(), 1);
    scan.setChosenList(MovedScan::firstChoiceIDs(scan.candidates()));
    // A copy, because applying the fix changes the list it comes from.
    const MovedCandidate pick = scan.candidates().first();
    scan.applyFixes({pick}, *library);
    EXPECT_EQ(scan.repaired(), 1);
    // The applied candidate leaves the list and the other file of the name stays, so the summary
    // still has one to review. The choice made above is cleared.
    EXPECT_EQ(scan.candidates().size(), 1);
    EXPECT_TRUE(scan.chosen().isEmpty());
    EXPECT_EQ(library->getTags(pick.newPath), QStringList{"x"});
    EXPECT_EQ(scan.summary(), "Repaired 1 · 1 to review — scanned the library");
}

// Reattaching by name alone took the first file the walk met, and merged two missing videos of
// one name into one file.
TEST_F(MovedScanTest, NameAloneReattachesOnlyWhatIsCertain)
{
    struct Case {
        const char* what;
        QStringList present;
        QStringList missing;
        QHash<QString, QByteArray> recorded; // fingerprint records of missing videos, by contents
        int repaired;
        int candidates;
    };
    // A name is certain only when one missing video meets one file. Candidates count pairs: two
    // missing videos and one file give 2, and so do one missing video and two files. A recorded
    // fingerprint can only confirm or refuse: "video" equals what put() writes and is repaired,
    // "other" is not and is merely offered.
    const Case cases[] = {
        {"two missing videos of one name, one file", {"Found/a.mov"}, {"X/a.mov", "Y/a.mov"}, {}, 0, 2},
        {"a second file of the name later in the walk", {"A/a.mov", "Z/z/a.mov"}, {"X/a.mov"}, {}, 0, 2},
        {"a fingerprint that does not match", {"Found/a.mov"}, {"X/a.mov"}, {{"X/a.mov", "other"}}, 0, 1},
        {"a fingerprint that matches", {"Found/a.mov"}, {"X/a.mov"}, {{"X/a.mov", "video"}}, 1, 0},
    };
    for (const Case& c : cases) {
        // Files, tags, fingerprints and the scan's results are all replaced for each case, so that
        // no leftover file or count reaches the next one.
        QDir(share()).removeRecursively();
        library->replaceTags({});
        QHash<QString, PrintEntry> prints;
        for (const QString& p : c.present)
            put(share(p));
        for (const QString& m : c.missing) {
            library->setTags({m}, share(m));
            if (c.recorded.contains(m)) {
                // The missing video has no file to take a fingerprint from, so its recorded
                // contents are written to a probe outside the share, where the search does not
                // meet it. "other" and "video" are both five bytes long, so size alone cannot tell
                // them apart.
                put(files.file("probe"), c.recorded.value(m));
                prints.insert("Media/" + m,
                              PrintEntry{c.recorded.value(m).size(), 1,
                                         *quickFingerprint(files.file("probe"), c.recorded.value(m).size()),
                                         std::nullopt, 1});
            }
        }
        library->setPrints(prints);
        scan.reset();
        run();
        // An absent repair count stands for no repairs here.
        EXPECT_EQ(scan.repaired().value_or(0), c.repaired) << c.what;
        EXPECT_EQ(scan.candidates().size(), c.candidates) << c.what;
    }
}

TEST_F(MovedScanTest, MissingReferencesAreListedRemovedAndCounted)
{
    library->setTags({"a"}, share("gone1.mov"));
    library->setTags({"b"}, share("gone2.mov"));
    library->setTags({"c"}, share("gone3.mov"));
    MetadataFacts facts;
    facts.byKey.insert("Media/gone1.mov", {"2019"});
    library->setFacts(facts);
    run();
    // Fatal, because first() below needs a list that is not empty.
    ASSERT_EQ(scan.unmatched().size(), 3);
    // Copied, since removing the reference also takes it out of the scan's list.
    const MissingRef first = scan.unmatched().first();
    scan.removeReferences({first}, *library);
    EXPECT_EQ(scan.removed(), 1);
    EXPECT_FALSE(library->tags().contains(first.key));
    EXPECT_FALSE(library->facts().byKey.contains(first.key));
    EXPECT_EQ(library->undoLabel(), "removing missing video references");
    scan.removeReferences(scan.unmatched(), *library);
    // The count is that of the latest removal, not a sum: one reference went before and two now,
    // and the result is 2. The undo likewise returns only those two, leaving the first one
    // removed.
    EXPECT_EQ(scan.removed(), 2);
    EXPECT_TRUE(scan.unmatched().isEmpty());
    EXPECT_TRUE(library->undoLastChange());
    EXPECT_EQ(library->tags().size(), 2);
}

// A share that is not mounted, or whose folder cannot be read, made every video on it missing.
TEST_F(MovedScanTest, VideosOnVolumesThatAreAwayAreLeftOut)
{
    // "Away" is not in the mount table at all, while "Stale" is in it without a folder. Neither
    // says anything about whether the video exists, so both are left out of the total and their
    // tags stay.
    library->setTags({"x"}, "/Volumes/Away/clip.mov");
    library->setTags({"y"}, "/Volumes/Stale/clip.mov");
    run();
    EXPECT_TRUE(scan.unmatched().isEmpty());
    EXPECT_TRUE(scan.candidates().isEmpty());
    EXPECT_EQ(scan.totalTagged(), 0);
    EXPECT_EQ(library->tags().size(), 2);
}

TEST_F(MovedScanTest, ScopesAndAChosenSearchFolder)
{
    put(files.file("Local/Picked/clip.mov"));
    // A second file of the same name on the share. Had the share been searched as well, there
    // would be two matches and no automatic repair, so the reattachment below shows that only the
    // chosen folder was walked.
    put(share("Elsewhere/clip.mov"));
    library->setTags({"x"}, files.file("Local/Old/clip.mov"));
    library->setTags({"y"}, share("Kept/b.mov"));
    put(share("Kept/b.mov"));
    scan.setSearchRoot(files.file("Local/Picked"));
    scan.setScopeRoot(files.file("Local"));
    run();
    // Kept/b.mov is tagged too but lies outside the scope, so it is not counted.
    EXPECT_EQ(scan.totalTagged(), 1);
    EXPECT_EQ(library->getTags(files.file("Local/Picked/clip.mov")), QStringList{"x"});
    EXPECT_FALSE(QFile::exists(nameIndexPath(share())));
    // A list of videos: an untagged one is checked too.
    scan.setScopeRoot(std::nullopt);
    scan.setScopePaths(QStringList{files.file("Local/untagged.mov")});
    scan.setScopeLabel(QString("untagged.mov"));
    scan.reset();
    EXPECT_EQ(scan.statusLine(), "Will check the 1 video in “untagged.mov”, then repair what it can");
    run();
    ASSERT_EQ(scan.unmatched().size(), 1);
    EXPECT_EQ(scan.summary(), "1 missing — scanned “untagged.mov”");
}

// A playlist's folder was checked against keys it never matched on a share ("All 0 in place"), and
// a video moved within a folder that is on no share was looked for on the shares alone.
TEST_F(MovedScanTest, AVideoMovedWithinTheFolderSearchedIsFoundThere)
{
    struct Case {
        const char* what;
        QString folder;
    };
    const Case cases[] = {
        {"a folder on no share", files.file("Work")},
        {"a folder on a share", share("Work")},
    };
    // The tags of the first case stay in the library during the second. The total is still 2, not
    // 4, because the scope leaves the other folder out.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put(c.folder + "/New/clip.mov");
        put(c.folder + "/kept.mov");
        library->setTags({"Beach", "Dog"}, c.folder + "/Old/clip.mov");
        library->setTags({"Kept"}, c.folder + "/kept.mov");
        scan.setScopeRoot(c.folder);
        run();
        EXPECT_EQ(scan.totalTagged(), 2);
        EXPECT_EQ(scan.repaired(), 1);
        EXPECT_EQ(library->getTags(c.folder + "/New/clip.mov"), (QStringList{"Beach", "Dog"}));
        EXPECT_TRUE(library->getTags(c.folder + "/Old/clip.mov").isEmpty());
        EXPECT_EQ(scan.summary(), "Repaired 1 — scanned “Work”");
    }
}

TEST_F(MovedScanTest, StoppingPublishesNothing)
{
    library->setTags({"x"}, share("gone.mov"));
    scan.start(*library);
    // Cancelling sets the phase back at once, before any result has arrived.
    scan.cancel();
    EXPECT_EQ(scan.phase(), MovedScan::Phase::idle);
    QElapsedTimer waited;
    waited.start();
    // Leaves 100 ms for a late result to come in. The tagged video has no file, so a search that
    // went on would have listed it as unmatched.
    waitUntil([&] { return waited.elapsed() > 100; });
    EXPECT_EQ(scan.phase(), MovedScan::Phase::idle);
    EXPECT_TRUE(scan.unmatched().isEmpty());
}
