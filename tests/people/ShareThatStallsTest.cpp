// Add Face… with the real faces pack while a share stops answering (a real sshfs mount over a
// paused sftp-server): faces asked of a video on the share wait for it, and faces asked of a local
// video come at once meanwhile; once the share answers, its video's faces come too.

#include "StalledShare.h"
#include "TestSupport.h"
#include "library/Library.h"
#include "library/Support.h"
#include "modelpacks/BuiltPacks.h"
#include "people/FaceDetector.h"
#include "people/FaceStore.h"

#include <QProcess>

using namespace brc;
using namespace brc::test;

namespace {

const QString skimageData = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/");

TEST(AShareThatStalls, LeavesTheFacesOfLocalVideosToBeFound)
{
    StalledShare share;
    if (!share.skipReason().isEmpty())
        GTEST_SKIP() << share.skipReason().toStdString();
    TempFolder support;
    setCurrentProfileSlug("anna");
    const auto installed = installBuiltModels(
        support.path(), {{"blazeface", facepaths::detector}, {"faceres", facepaths::embedder}});
    ASSERT_TRUE(installed) << installed.error().toStdString();
    const QString local = support.file("astronaut.mp4");
    ASSERT_EQ(
        QProcess::execute("ffmpeg", {"-v", "error", "-loop", "1", "-i", skimageData + "astronaut.png", "-t",
                                     "2", "-r", "5", "-pix_fmt", "yuv420p", "-vf", "scale=384:384", local}),
        0);
    ASSERT_TRUE(QFile::copy(local, share.exported("astronaut.mp4")));
    Library library(support.path());
    FaceStore store(support.path(), "anna");
    store.setLibrary(&library);
    store.setUsesBuiltIn([] { return true; });

    share.pause();
    std::optional<std::expected<QStringList, QString>> onShare;
    store.detectFaces(share.mounted("astronaut.mp4"), [&](auto found) { onShare = std::move(found); });
    std::optional<std::expected<QStringList, QString>> onDisk;
    store.detectFaces(local, [&](auto found) { onDisk = std::move(found); });
    ASSERT_TRUE(waitUntil([&] { return onDisk.has_value(); }, 120000))
        << "the faces of the local video waited behind the share's";
    ASSERT_TRUE(*onDisk) << onDisk->error().toStdString();
    EXPECT_EQ((*onDisk)->size(), 1);
    EXPECT_FALSE(onShare.has_value());
    EXPECT_TRUE(share.paused());

    share.resume();
    ASSERT_TRUE(waitUntil([&] { return onShare.has_value(); }, 120000));
    ASSERT_TRUE(*onShare) << onShare->error().toStdString();
    EXPECT_EQ(**onShare, **onDisk);
    store.finishWork();
}

} // namespace
