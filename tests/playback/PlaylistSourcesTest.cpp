// Which source wins when requests overlap, and what a preview or a failed file leaves behind.

#include "TestSupport.h"
#include "library/DiskWork.h"
#include "library/Library.h"
#include "library/VolumeMap.h"
#include "playback/FakePlayerEngine.h"
#include "playback/MediaCache.h"
#include "playback/PlaybackController.h"

#include <QScopeGuard>
#include <QThreadPool>
#include <atomic>
#include <dirent.h>
#include <thread>

using namespace brc;
using namespace brc::test;

namespace {

struct Controller {
    TempFolder support;
    Library library{support.path()};
    MediaCache media{support.path()};
    FakePlayerEngine* engine = nullptr;
    std::unique_ptr<PlaybackController> controller;

    Controller()
    {
        setMountTable(std::make_shared<FixedMountTable>(QList<MountedVolume>{}));
        auto fake = std::make_unique<FakePlayerEngine>();
        engine = fake.get();
        controller = std::make_unique<PlaybackController>(library, media, std::move(fake));
    }
    ~Controller() { setMountTable(nullptr); }
    PlaybackController& c() { return *controller; }

    // Lets every listing still running finish and deliver (or drop) its result.
    void settle()
    {
        QThreadPool::globalInstance()->waitForDone();
        waitForDiskWork();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
};

// A folder of empty files named like videos.
struct VideoFolder {
    TempFolder folder;
    explicit VideoFolder(const QStringList& names)
    {
        for (const QString& name : names)
            writeAll(folder.file(name), "");
    }
    QString path() const { return folder.path(); }
    QString file(const QString& name) const { return folder.file(name); }
};

} // namespace

// A folder is still being listed when something newer is asked for: whatever the listing finds
// later, the newer request stands and "Looking for videos…" ends.
TEST(PlaylistSources, ARequestMadeWhileAFolderIsListedWins)
{
    VideoFolder old({"old1.mp4", "old2.mp4"});
    VideoFolder dropped({"new.mp4"});
    struct Case {
        const char* what;
        std::function<void(Controller&)> request;
        QStringList playlist;
    };
    const Case cases[] = {
        {"a launched or dropped file",
         [&](Controller& p) { p.c().openPaths({dropped.file("new.mp4")}); },
         {dropped.file("new.mp4")}},
        {"a tag playlist", [&](Controller& p) { p.c().openTag("Beach"); }, {"/t/beach.mp4"}},
        {"the hidden list", [&](Controller& p) { p.c().openHiddenVideos(); }, {"/t/hidden.mp4"}},
        {"closing", [&](Controller& p) { p.c().closePlaylist(); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Controller p;
        p.library.setTags({"Beach"}, "/t/beach.mp4");
        p.library.setHidden({"/t/hidden.mp4"});
        p.c().openFolder(old.path());
        ASSERT_TRUE(p.c().scanning());
        c.request(p);
        EXPECT_FALSE(p.c().scanning());
        p.settle();
        EXPECT_EQ(p.c().playlist(), c.playlist);
        EXPECT_FALSE(p.c().scanning());
        EXPECT_FALSE(p.engine->loadedPaths().contains(old.file("old1.mp4")));
    }
}

// A rescan (after a file operation) while a folder is being opened lists that folder again
// instead of dropping it.
TEST(PlaylistSources, ARescanNeverDropsAFolderBeingOpened)
{
    VideoFolder shown({"a.mp4"});
    VideoFolder opening({"b.mp4", "c.mp4"});
    Controller p;
    p.c().openFolder(shown.path());
    ASSERT_TRUE(waitUntil([&] { return !p.c().scanning(); }));
    p.c().openFolder(opening.path());
    p.c().rescanPlaylist();
    EXPECT_TRUE(p.c().scanning());
    ASSERT_TRUE(waitUntil([&] { return !p.c().scanning(); }));
    p.settle();
    EXPECT_EQ(p.c().root(), opening.path());
    EXPECT_EQ(p.c().playlist(), (QStringList{opening.file("b.mp4"), opening.file("c.mp4")}));
}

// A rescan of a folder playlist still running when a tag playlist opens must not overwrite it.
TEST(PlaylistSources, ARescanStillRunningNeverOverwritesANewerPlaylist)
{
    VideoFolder shown({"a.mp4", "b.mp4"});
    Controller p;
    p.c().openFolder(shown.path());
    ASSERT_TRUE(waitUntil([&] { return !p.c().scanning(); }));
    p.library.setTags({"Beach"}, "/t/beach.mp4");
    p.c().rescanPlaylist();
    p.c().openTag("Beach");
    p.settle();
    EXPECT_EQ(p.c().playlist(), QStringList{"/t/beach.mp4"});
    EXPECT_EQ(p.c().playlistTitle(), "Beach (1)");

    // Each older generation is dropped, also between two rescans.
    const quint64 before = p.c().sourceGeneration();
    p.c().rescanPlaylist();
    EXPECT_GT(p.c().sourceGeneration(), before);
}

TEST(PlaylistSources, EveryNewSourceIsAnnouncedOnce)
{
    VideoFolder shown({"a.mp4"});
    Controller p;
    int replaced = 0;
    QObject::connect(&p.c(), &PlaybackController::sourceReplaced, [&] { ++replaced; });
    p.c().openFolder(shown.path());
    ASSERT_TRUE(waitUntil([&] { return !p.c().scanning(); }));
    EXPECT_EQ(replaced, 1);
    // The same folder again is a new source too: its files may differ.
    p.c().openFolder(shown.path());
    ASSERT_TRUE(waitUntil([&] { return !p.c().scanning(); }));
    EXPECT_EQ(replaced, 2);
    p.c().refreshPlaylist();
    p.c().setNameFilter("x");
    EXPECT_EQ(replaced, 2);
    p.c().closePlaylist();
    EXPECT_EQ(replaced, 3);
}

TEST(PlaylistSources, AFileThatCannotBePlayedLeavesThePlayerPaused)
{
    Controller p;
    p.c().loadPlaylist({"/v/a.mp4", "/v/b.mp4"}, PlayMode::folder, "/v", std::nullopt);
    ASSERT_TRUE(p.c().head()->playing());
    p.engine->fail("unrecognized file format");
    EXPECT_FALSE(p.c().head()->playing());
}

// A preview plays outside the playlist: its position never becomes the playlist video's resume
// position and its length is not learned.
TEST(PlaylistSources, APreviewLeavesResumePositionsAndLengthsAlone)
{
    VideoFolder folder({"a.mp4", "b.mp4"});
    VideoFolder elsewhere({"look.mp4"});
    Controller p;
    p.c().loadPlaylist({folder.file("a.mp4"), folder.file("b.mp4")}, PlayMode::folder, folder.path(),
                       std::nullopt);
    p.engine->length = 600;
    p.engine->seek(120); // a reports its time: 120 s of 600
    ASSERT_TRUE(p.media.findDuration(folder.file("a.mp4")));

    p.c().preview(elsewhere.file("look.mp4"));
    EXPECT_EQ(p.library.progress().value(folder.file("a.mp4")), 120); // kept as it was left
    p.engine->length = 900;
    p.engine->seek(250);
    p.c().savePosition();
    EXPECT_FALSE(p.media.findDuration(elsewhere.file("look.mp4")));
    EXPECT_FALSE(p.library.progress().contains(elsewhere.file("look.mp4")));

    // The preview ends and the playlist's entry shows again, paused, the engine still on the preview.
    p.engine->finish();
    EXPECT_EQ(p.c().currentPathText(), folder.file("a.mp4"));
    p.engine->seek(380);
    p.c().savePosition();
    p.c().playAt(1);
    EXPECT_EQ(p.library.progress().value(folder.file("a.mp4")), 120);
    EXPECT_EQ(p.media.findDuration(folder.file("a.mp4")), 600);
    p.media.saveDurations();
    const QJsonObject lengths = readObject(p.support.file("durations.json"));
    EXPECT_FALSE(lengths.contains(elsewhere.file("look.mp4")));
}

namespace brc::detail {
extern DIR* (*openFolderCall)(const char*);
}

namespace {

// A folder whose listing stalls, as one on a share that stopped answering does, until released.
std::atomic<bool> stalling{false};
std::atomic<int> stalled{0};

DIR* stallingOpen(const char* path)
{
    if (stalling && QByteArray(path).contains("/stalled")) {
        ++stalled;
        while (stalling)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --stalled;
    }
    return ::opendir(path);
}

} // namespace

// Folders whose listing stalls hold only threads of their own: Qt's shared pool, which Qt's own
// image scaling and the program's short work wait on, goes on working.
TEST(PlaylistSources, AStalledFolderHoldsUpNothingElse)
{
    VideoFolder stuck({"stalled/a.mp4"});
    VideoFolder other({"b.mp4"});
    Controller p;
    auto* saved = detail::openFolderCall;
    detail::openFolderCall = stallingOpen;
    stalling = true;
    const auto release = qScopeGuard([&] {
        stalling = false;
        waitForDiskWork();
        detail::openFolderCall = saved;
    });
    // More stalled listings than the shared pool has threads.
    const int listings = QThreadPool::globalInstance()->maxThreadCount() + 1;
    for (int i = 0; i < listings; ++i)
        p.c().openFolder(stuck.file("stalled"));
    ASSERT_TRUE(waitUntil([&] { return stalled > 0; }));

    std::atomic<bool> ran{false};
    QThreadPool::globalInstance()->start([&ran] { ran = true; });
    EXPECT_TRUE(waitUntil([&] { return ran.load(); }, 5000)) << "the shared pool is held by stalled folders";

    // Once the folders answer again, the folder opened last is the one that plays.
    p.c().openFolder(other.path());
    stalling = false;
    p.settle();
    EXPECT_EQ(p.c().playlist(), QStringList{other.file("b.mp4")});
}
