// Resume positions, the recent and pinned folders, the hidden-video filter, file dates and sizes
// read off the GUI thread, and the playlist's sort orders.

#include "TestSupport.h"
#include "library/DiskWork.h"
#include "library/FileNameBytes.h"
#include "library/Library.h"
#include "library/TextFormat.h"
#include "library/VolumeMap.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <fstream>
#include <memory>

using namespace brc;
using namespace brc::test;

namespace {

// Drives a Library on a temporary support folder through its setters and checks both what it holds
// in memory and what reaches state.json. Deleting state.json and then looking for it again is how
// the tests tell whether a call saved anything. Sorting and filtering are checked with tables of
// cases, several of them placed right on a boundary. Disk reads answer through callbacks, so those
// tests spin the event loop until the callback has run, or check without spinning where the answer
// must come inside the call. The fixture swaps in an empty mount table first, so video keys depend
// only on the paths written here.
std::string show(const QStringList& list)
{
    return ("[" + list.join(", ") + "]").toStdString();
}

double now()
{
    // Seconds with a fraction, the unit in which the library's seen times and added dates are
    // compared below.
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// Runs the GUI thread's events until `finished` holds; the deadline only stops a hang.
template <class Finished> bool spinUntil(Finished finished)
{
    // Twenty seconds, in milliseconds. A passing test leaves the loop as soon as the condition
    // holds.
    const QDeadlineTimer deadline(20000);
    while (!finished() && !deadline.hasExpired()) {
        // Callbacks are delivered on this thread, so without processing its events the condition
        // could never become true.
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    // Asked once more, so a condition met in the last pass still counts and a timeout comes back
    // as false.
    return finished();
}

// Numbered from 1: folders(3) gives /home/u/f1, /home/u/f2 and /home/u/f3.
QStringList folders(int count)
{
    QStringList list;
    for (int i = 1; i <= count; ++i)
        list.append(QString("/home/u/f%1").arg(i));
    return list;
}

// Every test has its own support folder and keeps the machine's mounts out of its video keys.
class LibraryFolders : public ::testing::Test {
protected:
    // The table is global state, so TearDown has to put the saved one back for the tests that
    // follow.
    void SetUp() override { setMountTable(std::make_shared<FixedMountTable>(QList<MountedVolume>{})); }
    void TearDown() override { setMountTable(m_savedTable); }

    // Whether state.json was written since the last call of forgetStateFile.
    bool stateWritten() const { return QFile::exists(folder.file("state.json")); }
    // With the file gone, its mere existence later proves a write. Call it after the set-up steps,
    // since those may save too.
    void forgetStateFile() const { QFile::remove(folder.file("state.json")); }
    // Reads the file afresh on each call, so it shows what was stored and not what the library
    // holds in memory.
    QJsonObject saved() const { return readObject(folder.file("state.json")); }

    // Must stay declared before `library`, whose initializer uses its path. Members are destroyed
    // in reverse order, so the library also goes before its folder.
    TempFolder folder;
    Library library{folder.path()};

private:
    // Initialized while the fixture is constructed, which is before SetUp replaces the table, so
    // this is the original one.
    std::shared_ptr<MountTable> m_savedTable = mountTable();
};

// ---- resume positions

TEST_F(LibraryFolders, APositionIsKeptOnlyOutsideTheFirstAndLast30Seconds)
{
    struct Case {
        bool resume;
        double position, duration;
        bool kept;
    };
    // Both limits are inclusive: 30 of 60 is exactly 30 seconds from either end and is kept, and
    // 70 of 100 is kept while 70.5 is not. A duration of 0 or -1 sets no end limit, so 5000 of 0
    // is kept. 35 of 40 passes the start limit but fails the end one. With resuming off, nothing
    // is kept.
    const Case cases[] = {
        {true, 29.9, 0, false}, {true, 30, 0, true},      {true, 30, 60, true},     {true, 5000, 0, true},
        {true, 70, 100, true},  {true, 70.5, 100, false}, {true, 20, 40, false},    {true, 35, 40, false},
        {true, 30, -1, true},   {false, 120, 0, false},   {false, 120, 600, false},
    };
    const QString path = "/home/u/v/a.mp4";
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "resume " << c.resume << ", " << c.position << " of " << c.duration);
        library.setResumeEnabled(c.resume);
        // An old entry is planted so that both outcomes show: a rejected position must remove it,
        // not merely leave it alone, and a kept one must replace 500 and move the seen time on
        // from 1.
        library.setProgress({{path, 500}});
        library.setProgressSeen({{path, 1}});
        // Taken before the call. Together with the later now() it brackets the seen time, with a
        // second of slack on each side.
        const double before = now();
        library.saveProgress(path, c.position, c.duration);
        if (c.kept) {
            EXPECT_EQ(library.progress().value(path), c.position);
            EXPECT_GE(library.progressSeen().value(path), before - 1);
            EXPECT_LE(library.progressSeen().value(path), now() + 1);
        } else {
            EXPECT_FALSE(library.progress().contains(path));
            EXPECT_FALSE(library.progressSeen().contains(path));
        }
    }
}

TEST_F(LibraryFolders, RecordingPositionsWritesNoStateFile)
{
    QFile::remove(folder.file("state.json")); // written by the one-time steps of a first start-up
    forgetStateFile();
    library.saveProgress("/home/u/v/a.mp4", 120, 0);
    // Three seconds is too early to keep, so the size stays 1. Neither the kept nor the rejected
    // position may cause a write.
    library.saveProgress("/home/u/v/b.mp4", 3, 0);
    EXPECT_EQ(library.progress().size(), 1);
    EXPECT_FALSE(stateWritten());
}

// ---- recent and pinned folders

TEST_F(LibraryFolders, NotingAFolderPutsItFirstOnce)
{
    library.setRecent(folders(3));
    // f2 is already second in the list: it has to move to the front, not be added again, so the
    // saved list still has three entries.
    library.noteRecentFolder("/home/u/f2");
    EXPECT_EQ(show(library.recent()), show({"/home/u/f2", "/home/u/f1", "/home/u/f3"}));
    EXPECT_EQ(saved()["recent"].toArray().size(), 3);
}

TEST_F(LibraryFolders, TheRecentListKeepsEightWhateverTheSavedLimit)
{
    // One limit above eight and one below, to show that the limit affects the file but not the
    // list in memory.
    for (int limit : {20, 3}) {
        SCOPED_TRACE(limit);
        library.setRecentLimit(limit);
        // Empties what the previous limit's round left behind.
        library.setRecent({});
        for (const QString& folder : folders(9))
            library.noteRecentFolder(folder);
        // Nine folders are noted in turn, so f9 is the newest and comes first. Only eight fit, and
        // f1, the oldest, falls out.
        QStringList newestFirst = folders(9);
        std::reverse(newestFirst.begin(), newestFirst.end());
        EXPECT_EQ(show(library.recent()), show(newestFirst.mid(0, 8)));
        // The file gets the smaller of the two numbers: 8 entries for a limit of 20, 3 for a limit
        // of 3.
        EXPECT_EQ(saved()["recent"].toArray().size(), std::min(8, limit));
    }
}

TEST_F(LibraryFolders, NotingAPinnedFolderChangesAndWritesNothing)
{
    QFile::remove(folder.file("state.json")); // written by the one-time steps of a first start-up
    library.setRecent(folders(2));
    library.setPinned({"/home/u/pinned"});
    // Comes after both setters, so a file found at the end can only come from noteRecentFolder.
    forgetStateFile();
    library.noteRecentFolder("/home/u/pinned");
    EXPECT_EQ(show(library.recent()), show(folders(2)));
    EXPECT_FALSE(stateWritten());
}

TEST_F(LibraryFolders, PinningPutsTheFolderFirstAndTakesItOutOfTheRecentList)
{
    library.setRecent(folders(3));
    library.setPinned({"/home/u/old"});
    // f2 goes in front of the folder pinned earlier and leaves the recent list, so a folder is not
    // in both.
    library.pinFolder("/home/u/f2");
    EXPECT_EQ(show(library.pinned()), show({"/home/u/f2", "/home/u/old"}));
    EXPECT_EQ(show(library.recent()), show({"/home/u/f1", "/home/u/f3"}));
    EXPECT_EQ(saved()["pinned"].toArray().size(), 2);

    forgetStateFile();
    // Pinning a folder that is already pinned keeps the order and saves nothing.
    library.pinFolder("/home/u/f2");
    EXPECT_EQ(show(library.pinned()), show({"/home/u/f2", "/home/u/old"}));
    EXPECT_FALSE(stateWritten());

    // A pinned folder stays out of the recent list even when it is opened again.
    library.noteRecentFolder("/home/u/f2");
    EXPECT_EQ(show(library.recent()), show({"/home/u/f1", "/home/u/f3"}));
}

TEST(MoveItem, MovesOneElementToItsClampedTarget)
{
    struct Case {
        QStringList list;
        int source, target;
        QStringList moved;
    };
    const QStringList abc{"A", "B", "C"};
    // The target is the index in the finished list: moving A from 0 to 2 gives B, C, A. A target
    // outside the list is clamped, so 9 acts as 2 and -1 as 0. A source outside the list, such as
    // 3 or -1, moves nothing, and an empty list stays empty.
    const Case cases[] = {
        {abc, 0, 2, {"B", "C", "A"}},
        {abc, 0, 9, {"B", "C", "A"}},
        {abc, 2, -1, {"C", "A", "B"}},
        {abc, 2, 1, {"A", "C", "B"}},
        {abc, 1, 1, abc},
        {abc, 3, 0, abc},
        {abc, -1, 0, abc},
        {{}, 0, 0, {}},
        {{"A"}, 0, 5, {"A"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(show(moveItem(c.list, c.source, c.target)), show(c.moved))
            << show(c.list) << " from " << c.source << " to " << c.target;
}

// ---- hidden videos

TEST(FilterHiddenPaths, KeepsOrDropsHiddenVideosByTheirKeys)
{
    const QStringList paths{"/Volumes/NAS/x.mp4", "/home/u/a.mp4", "/home/u/b.mp4", "/Volumes/NAS/y.mp4",
                            "/home/u/x.mp4"};
    // Hidden entries are keys, not paths: /Volumes/NAS/x.mp4 has the key NAS/x.mp4. /home/u/x.mp4
    // shares only the file name and so stays visible. Both results keep the order of the input.
    const QSet<QString> hidden{"NAS/x.mp4", "/home/u/b.mp4"};
    EXPECT_EQ(show(filterHiddenPaths(paths, hidden, false)),
              show({"/home/u/a.mp4", "/Volumes/NAS/y.mp4", "/home/u/x.mp4"}));
    EXPECT_EQ(show(filterHiddenPaths(paths, hidden, true)), show({"/Volumes/NAS/x.mp4", "/home/u/b.mp4"}));
    // With nothing hidden, the visible list is the whole input and the hidden list is empty.
    EXPECT_EQ(show(filterHiddenPaths(paths, {}, false)), show(paths));
    EXPECT_EQ(show(filterHiddenPaths(paths, {}, true)), show({}));
}

TEST_F(LibraryFolders, KnownDatesLeaveOutHiddenVideosAndUnknownDates)
{
    library.setFileDetails("/Volumes/NAS/x.mp4", 100, 1);
    library.setFileDetails("/Volumes/NAS/y.mp4", 200, 1);
    library.setFileDetails("/home/u/a.mp4", 300, 1);
    // A date of 0 means unknown, so b is left out although it isn't hidden.
    library.setFileDetails("/home/u/b.mp4", 0, 1);
    library.setFileDetails("/home/u/c.mp4", 400, 1);
    library.setHidden({"NAS/x.mp4", "/home/u/a.mp4"});
    QList<std::pair<QString, double>> dates = library.listAddedDates();
    // Sorted by path so that the comparison doesn't depend on the order in which the dates are
    // listed.
    std::sort(dates.begin(), dates.end());
    const QList<std::pair<QString, double>> expected{{"/Volumes/NAS/y.mp4", 200}, {"/home/u/c.mp4", 400}};
    EXPECT_EQ(dates, expected);
}

// ---- playlist order

TEST_F(LibraryFolders, NameOrderIsNaturalAndStableInBothDirections)
{
    const QStringList paths{"/a/clip10.mp4", "/x/same.mp4", "/b/clip2.mp4", "/y/Same.mp4", "/c/Alpha.mp4"};
    struct Case {
        PlaylistSort sort;
        bool descending;
        QStringList sorted;
    };
    // Folder order is the order given, and the direction doesn't change it. Name order looks at
    // the file name alone, so /c/Alpha.mp4 leads when ascending, and clip2 comes before clip10
    // because digits compare as numbers. same and Same are equal but for case and keep their input
    // order in both directions, so descending is not simply the ascending list reversed.
    const Case cases[] = {
        {PlaylistSort::folder, false, paths},
        {PlaylistSort::folder, true, paths},
        {PlaylistSort::name,
         false,
         {"/c/Alpha.mp4", "/b/clip2.mp4", "/a/clip10.mp4", "/x/same.mp4", "/y/Same.mp4"}},
        {PlaylistSort::name,
         true,
         {"/x/same.mp4", "/y/Same.mp4", "/a/clip10.mp4", "/b/clip2.mp4", "/c/Alpha.mp4"}},
    };
    for (const Case& c : cases) {
        library.setPlaylistSort(c.sort);
        library.setSortDescending(c.descending);
        EXPECT_EQ(show(library.sortPlaylist(paths)), show(c.sorted))
            << int(c.sort) << (c.descending ? " descending" : " ascending");
    }
}

TEST_F(LibraryFolders, DateAndSizeOrdersPutUnknownValuesLastAndBreakTiesByAscendingName)
{
    // Values by file: m and a tie; zero is 0 (unknown); unread is in neither cache.
    const QStringList paths{"/v/m.mp4", "/v/big.mp4", "/v/zero.mp4", "/v/a.mp4", "/v/unread.mp4", "/v/c.mp4"};
    const std::pair<const char*, double> values[] = {
        {"/v/m.mp4", 100}, {"/v/big.mp4", 300}, {"/v/zero.mp4", 0}, {"/v/a.mp4", 100}, {"/v/c.mp4", 50}};
    // a and m tie at 100 and stay in the order a, m in both lists. unread and zero have no known
    // value and close both lists, again by ascending name.
    const QStringList ascending{"/v/c.mp4",   "/v/a.mp4",      "/v/m.mp4",
                                "/v/big.mp4", "/v/unread.mp4", "/v/zero.mp4"};
    const QStringList descending{"/v/big.mp4", "/v/a.mp4",      "/v/m.mp4",
                                 "/v/c.mp4",   "/v/unread.mp4", "/v/zero.mp4"};
    for (PlaylistSort sort : {PlaylistSort::date, PlaylistSort::size}) {
        // The other cache holds values in the opposite order, so reading the wrong one shows.
        for (const auto& [path, value] : values)
            library.setFileDetails(path, sort == PlaylistSort::date ? value : 1000 - value,
                                   sort == PlaylistSort::size ? qint64(value) : qint64(1000 - value));
        library.setPlaylistSort(sort);
        for (bool reversed : {false, true}) {
            library.setSortDescending(reversed);
            EXPECT_EQ(show(library.sortPlaylist(paths)), show(reversed ? descending : ascending))
                << int(sort) << (reversed ? " descending" : " ascending");
        }
    }
}

// ---- file details read off the GUI thread

TEST_F(LibraryFolders, FileStatsFillBothCachesAndFinishOnTheGuiThread)
{
    const double before = now();
    QStringList paths;
    // File i holds i * 100 bytes, so v0 is empty and v19, with 1900 bytes, is the largest.
    for (int i = 0; i < 20; ++i) {
        paths.append(folder.file(QString("videos/v%1.mp4").arg(i)));
        writeAll(paths.last(), QByteArray(i * 100, 'x'));
    }
    const QString missing = folder.file("videos/missing.mp4");
    paths.append(missing);

    library.setPlaylistSort(PlaylistSort::size);
    library.setSortDescending(true);
    // Nothing read yet: every size is unknown, so the names decide.
    EXPECT_EQ(library.sortPlaylist(paths).first(), missing);

    bool done = false;
    QThread* doneOn = nullptr;
    // The lambda captures locals by reference, so they have to outlive the wait below.
    library.loadFileStats(paths, [&] {
        done = true;
        doneOn = QThread::currentThread();
    });
    ASSERT_TRUE(spinUntil([&] { return done; }));
    // The callback may touch GUI state only if it runs on the application's thread, wherever the
    // files were read.
    EXPECT_EQ(doneOn, QCoreApplication::instance()->thread());

    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(paths[i].toStdString());
        // The default of -1 tells a file that was never cached from one cached with size 0, which
        // is what v0 must give.
        EXPECT_EQ(library.fileSizes().value(paths[i], -1), i * 100);
        EXPECT_GE(library.addedDates().value(paths[i]), before - 1);
        EXPECT_LE(library.addedDates().value(paths[i]), now() + 1);
    }
    // A file that can't be read is cached as 0 for both values, so it counts as read afterwards.
    EXPECT_EQ(library.fileSizes().value(missing, -1), 0);
    EXPECT_EQ(library.addedDates().value(missing, -1), 0);

    const QStringList sorted = library.sortPlaylist(paths);
    EXPECT_EQ(sorted.first(), paths[19]);
    // The empty file and the unreadable one are both unknown: last, in ascending name order.
    EXPECT_EQ(show(sorted.mid(19)), show({missing, paths[0]}));
}

TEST_F(LibraryFolders, FileStatsFinishAtOnceWhenEverythingIsCached)
{
    // Cached zeros count as known here: they must not send the file to the disk again.
    library.setFileDetails("/v/a.mp4", 0, 0);
    library.setFileDetails("/v/b.mp4", 5, 7);
    bool done = false;
    library.loadFileStats({"/v/a.mp4", "/v/b.mp4"}, [&] { done = true; });
    // Checked without spinning the event loop, because the callback has to run inside the call
    // itself.
    EXPECT_TRUE(done);
    EXPECT_EQ(library.fileSizes().value("/v/b.mp4"), 7);
}

TEST_F(LibraryFolders, FileStatsOfADeletedLibraryAreDropped)
{
    const QString path = folder.file("a.mp4");
    writeAll(path, "x");
    auto doomed = std::make_unique<Library>(folder.path());
    bool done = false;
    doomed->loadFileStats({path}, [&] { done = true; });
    // No events are processed between the request and this line, so the library is gone before a
    // result could be delivered to it.
    doomed.reset();
    // The read is allowed to end first and the events run after it, so a late callback would get
    // its chance to set `done`.
    waitForDiskWork(20000);
    QCoreApplication::processEvents();
    EXPECT_FALSE(done);
}

// A name that is not UTF-8 is looked up by its own bytes: its row shows its size and date.
TEST_F(LibraryFolders, FileInfoReadsNamesThatAreNotUtf8)
{
    // Neither byte is valid UTF-8 here: 0xE9 opens a sequence that the space breaks off, and 0x80
    // is a continuation byte with nothing before it.
    const QString path = folder.path() + "/" + decodeFileName("caf\xe9 \x80.mp4");
    {
        // The inner scope closes the stream, so all 1500 bytes are in the file before its size is
        // read.
        std::ofstream out(encodeFileName(path).toStdString(), std::ios::binary);
        out << std::string(1500, 'x');
    }
    // Checks first that the decoded name leads back to the file. Otherwise a failure below could
    // not be told from a missing file.
    ASSERT_FALSE(fileIsGone(path));
    std::optional<std::pair<QString, QString>> read;
    library.loadFileInfo(path, [&](const QString& date, const QString& size) { read = {date, size}; });
    ASSERT_TRUE(spinUntil([&] { return read.has_value(); }));
    EXPECT_EQ(read->second, "1.5 KB");
    EXPECT_FALSE(read->first.isEmpty());
}

TEST_F(LibraryFolders, FileInfoGivesTheDateAndSizeTexts)
{
    const QString path = folder.file("a.mp4");
    writeAll(path, QByteArray(1500, 'x'));
    const QString missing = folder.file("missing.mp4");

    std::optional<std::pair<QString, QString>> read;
    library.loadFileInfo(path, [&](const QString& date, const QString& size) { read = {date, size}; });
    ASSERT_TRUE(spinUntil([&] { return read.has_value(); }));
    EXPECT_FALSE(read->first.isEmpty());
    // The date text has to be the one made from the cached date, so both views of the file agree.
    EXPECT_EQ(read->first, formatShortDate(QDateTime::currentDateTime(), library.addedDates().value(path)));
    EXPECT_EQ(read->second, "1.5 KB");

    // Cleared so that the next wait is for the new answer and doesn't end on the old one.
    read.reset();
    library.loadFileInfo(missing, [&](const QString& date, const QString& size) { read = {date, size}; });
    ASSERT_TRUE(spinUntil([&] { return read.has_value(); }));
    // A missing file gives an empty date text but still a size text, and both its values are
    // cached as 0.
    EXPECT_EQ(*read, std::make_pair(QString(), QString("0 B")));
    EXPECT_EQ(library.addedDates().value(missing, -1), 0);
    EXPECT_EQ(library.fileSizes().value(missing, -1), 0);

    // Once cached, the texts come at once.
    read.reset();
    library.loadFileInfo(missing, [&](const QString& date, const QString& size) { read = {date, size}; });
    // No spinning here: the zeros cached for the missing file are enough to answer inside the
    // call.
    EXPECT_TRUE(read.has_value());
}

} // namespace
