// A share whose server stops answering (a real sshfs mount over a paused sftp-server) holds only
// the work on that share: the sizes and dates of local videos (the playlist's Size and Date
// cells, its sort by size or date) and the checks of local paths come while the share's wait,
// even with Qt's shared pool full of work stuck on the share. Once the server answers, the
// share's come too.

#include "StalledShare.h"
#include "TestSupport.h"
#include "library/BackgroundWork.h"
#include "library/DiskWork.h"
#include "library/Library.h"

#include <QThreadPool>
#include <atomic>

using namespace brc;
using namespace brc::test;

namespace {

TEST(AShareThatStalls, LeavesTheSizesDatesAndChecksOfLocalFilesToCome)
{
    StalledShare share;
    if (!share.skipReason().isEmpty())
        GTEST_SKIP() << share.skipReason().toStdString();
    TempFolder support;
    TempFolder local;
    QStringList onShare;
    QStringList onDisk;
    for (int i = 0; i < 24; ++i) {
        writeAll(share.exported(QString("s%1.mp4").arg(i)), QByteArray(100 + i, 'x'));
        onShare.append(share.mounted(QString("s%1.mp4").arg(i)));
    }
    for (int i = 0; i < 3; ++i) {
        writeAll(local.file(QString("l%1.mp4").arg(i)), QByteArray(1000 * (3 - i), 'x'));
        onDisk.append(local.file(QString("l%1.mp4").arg(i)));
    }
    Library library(support.path());
    library.setPlaylistSort(PlaylistSort::size);

    share.pause();
    // Qt's shared pool is full of work stuck on the share, as when Qt's own work or an older
    // part of the program waits there...
    QThreadPool* shared = QThreadPool::globalInstance();
    for (int i = 0; i < shared->maxThreadCount(); ++i)
        shared->start([path = onShare[i % onShare.size()]] { fileExistsAt(path); });
    // ...and the share's videos asked for their sizes, dates and checks first.
    int shareInfos = 0;
    for (const QString& path : onShare)
        library.loadFileInfo(path, [&](const QString&, const QString&) { ++shareInfos; });
    bool shareStats = false;
    library.loadFileStats(onShare, [&] { shareStats = true; });
    std::atomic<bool> shareChecked = false;
    checkPathsExist(onShare, [&](std::vector<char>) { shareChecked = true; });

    // The local videos' cells fill in, their playlist sorts by size, and their checks come back.
    QStringList sizes;
    for (const QString& path : onDisk)
        library.loadFileInfo(path, [&](const QString&, const QString& size) { sizes.append(size); });
    bool localStats = false;
    library.loadFileStats(onDisk, [&] { localStats = true; });
    std::atomic<bool> localChecked = false;
    checkPathsExist(onDisk + QStringList{local.file("gone.mp4")}, [&](std::vector<char> exists) {
        localChecked = exists == std::vector<char>{1, 1, 1, 0};
    });
    ASSERT_TRUE(waitUntil([&] { return sizes.size() == 3 && localStats && localChecked; }, 15000))
        << sizes.size() << " of 3 sizes; stats " << localStats << "; checks " << localChecked.load()
        << " while the share stalled";
    EXPECT_EQ(library.sortPlaylist(onDisk), (QStringList{onDisk[2], onDisk[1], onDisk[0]}));
    EXPECT_EQ(shareInfos, 0);
    EXPECT_FALSE(shareStats);
    EXPECT_FALSE(shareChecked);

    // Once the server answers, so does everything asked of the share.
    share.resume();
    ASSERT_TRUE(waitUntil([&] { return shareInfos == onShare.size() && shareStats && shareChecked; }, 20000));
    EXPECT_EQ(library.fileSizes().value(onShare[5]), 105);
    shared->waitForDone();
}

} // namespace
