#include "duplicates/DuplicateScan.h"

#include "TestSupport.h"
#include "library/VolumeMap.h"

#include <QDir>
#include <QFile>
#include <sys/resource.h>
#include <unistd.h>

using namespace brc;
using namespace brc::test;

namespace {

// Paths are their own keys while no volume is mounted.
class DuplicateScanTest : public ::testing::Test {
protected:
    void SetUp() override { setMountTable(std::make_shared<FixedMountTable>(QList<MountedVolume>{})); }
    void TearDown() override { setMountTable(nullptr); }
};

QByteArray bytesOf(qsizetype size, char seed)
{
    return QByteArray(size, seed);
}

} // namespace

// The listing takes each regular video file once, at any depth and whatever the case of its
// extension; it passes over hidden entries with all they hold, other files, and links, but for a
// link given as the folder to scan; a second name of a file is not another video.
TEST_F(DuplicateScanTest, TheListingTakesEachVideoFileOnceAndPassesOverHiddenEntriesAndLinks)
{
    TempFolder folder;
    const QString root = folder.file("Scan");
    writeAll(root + "/a.mp4", bytesOf(1000, 'a'));
    writeAll(root + "/Sub/b.mkv", bytesOf(1000, 'b'));
    writeAll(root + "/Sub/Deeper/c.MP4", bytesOf(1001, 'c'));
    writeAll(root + "/Sub/Deeper/d.mov", bytesOf(1001, 'd'));
    writeAll(root + "/.hidden/e.mp4", bytesOf(1000, 'e'));
    writeAll(root + "/Sub/.f.mp4", bytesOf(1000, 'f'));
    writeAll(root + "/notes.txt", bytesOf(1000, 'g'));
    ASSERT_TRUE(QFile::link(root + "/a.mp4", root + "/link.mp4"));
    ASSERT_TRUE(QFile::link(root + "/Sub", root + "/LinkedFolder"));
    ASSERT_EQ(::link(QFile::encodeName(root + "/a.mp4").constData(),
                     QFile::encodeName(root + "/Sub/a-again.mp4").constData()),
              0);
    ASSERT_TRUE(QFile::link(root, folder.file("ScanLink")));

    for (const QString& given : {root, root + "/", folder.file("ScanLink")}) {
        ScanRun run;
        run.folders = {given};
        const ScanOutcome outcome = runScan(run);
        const QString walked = given.endsWith('/') ? given.chopped(1) : given;
        EXPECT_EQ(outcome.listed, 4) << given.toStdString();
        // The files whose size another shares are fingerprinted; the file with two names is
        // there under one of them.
        QStringList keys = outcome.table.keys();
        keys.sort();
        const QStringList withA = {walked + "/Sub/Deeper/c.MP4", walked + "/Sub/Deeper/d.mov",
                                   walked + "/Sub/a-again.mp4", walked + "/Sub/b.mkv"};
        const QStringList withAgain = {walked + "/Sub/Deeper/c.MP4", walked + "/Sub/Deeper/d.mov",
                                       walked + "/Sub/b.mkv", walked + "/a.mp4"};
        EXPECT_TRUE(keys == withA || keys == withAgain)
            << given.toStdString() << ": " << keys.join(", ").toStdString();
    }
}

// A tree deeper than the files a process may hold open is listed to its bottom: the walk holds one
// folder open at a time.
TEST_F(DuplicateScanTest, ADeepTreeIsListedToItsBottom)
{
    TempFolder folder;
    QString deepest = folder.file("Scan");
    for (int level = 0; level < 100; ++level)
        deepest += "/d";
    writeAll(folder.file("Scan/top.mp4"), bytesOf(1000, 'a'));
    writeAll(deepest + "/bottom.mp4", bytesOf(1000, 'a'));
    rlimit given{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &given), 0);
    rlimit lowered = given;
    lowered.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    ScanRun run;
    run.folders = {folder.file("Scan")};
    const ScanOutcome outcome = runScan(run);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &given), 0);
    EXPECT_EQ(outcome.listed, 2);
    EXPECT_TRUE(outcome.table.contains(deepest + "/bottom.mp4"));
}

// A stop raised before the scan ends the listing and keeps the table as given.
TEST_F(DuplicateScanTest, AStopDuringTheListingKeepsTheTableAsGiven)
{
    TempFolder folder;
    writeAll(folder.file("Scan/a.mp4"), bytesOf(1000, 'a'));
    writeAll(folder.file("Scan/b.mp4"), bytesOf(1000, 'a'));
    std::atomic<bool> stop{true};
    ScanRun run;
    run.folders = {folder.file("Scan")};
    run.stop = &stop;
    run.table.insert("/elsewhere/x.mp4", PrintEntry{5, 1.0, "print", std::nullopt, 2.0});
    const ScanOutcome outcome = runScan(run);
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(outcome.table.keys(), QStringList{"/elsewhere/x.mp4"});
}
