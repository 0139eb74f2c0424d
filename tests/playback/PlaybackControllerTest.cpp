#include "playback/PlaybackController.h"

#include "TestSupport.h"
#include "library/DiskWork.h"
#include "library/Library.h"
#include "library/VolumeMap.h"
#include "playback/FakePlayerEngine.h"
#include "playback/MediaCache.h"

using namespace brc;
using namespace brc::test;

namespace {

// A controller on a fake engine, with its own support folder.
struct Player {
    TempFolder support;
    Library library{support.path()};
    MediaCache media{support.path()};
    FakePlayerEngine* engine = nullptr;
    std::unique_ptr<PlaybackController> controller;

    Player()
    {
        setMountTable(std::make_shared<FixedMountTable>(QList<MountedVolume>{}));
        auto fake = std::make_unique<FakePlayerEngine>();
        engine = fake.get();
        controller = std::make_unique<PlaybackController>(library, media, std::move(fake));
    }
    ~Player() { setMountTable(nullptr); }

    PlaybackController& c() { return *controller; }
    // A playlist of named videos under /v, played from its first entry.
    QStringList load(const QStringList& names, PlayMode mode = PlayMode::folder)
    {
        QStringList paths;
        for (const QString& name : names)
            paths.append("/v/" + name);
        c().loadPlaylist(paths, mode, mode == PlayMode::folder ? std::optional<QString>("/v") : std::nullopt,
                         std::nullopt);
        return paths;
    }
    QString current() { return c().currentPathText(); }
};

QStringList names(const QStringList& paths)
{
    QStringList result;
    for (const QString& path : paths)
        result.append(path.section('/', -1));
    return result;
}

} // namespace

TEST(PlaybackController, PlayAtWrapsAndStartsAtTheResumePosition)
{
    Player p;
    const QStringList paths = p.load({"a.mp4", "b.mp4", "c.mp4"});
    EXPECT_EQ(p.current(), paths[0]);
    p.library.saveProgress(paths[2], 95, 600);

    p.c().playAt(-1);
    EXPECT_EQ(p.current(), paths[2]);
    EXPECT_EQ(p.engine->loads.last().start, 95);
    EXPECT_TRUE(p.engine->playing);
    EXPECT_TRUE(p.c().head()->playing());
    ASSERT_TRUE(p.library.session());
    EXPECT_EQ(p.library.session()->path, paths[2]);
    EXPECT_EQ(p.library.session()->mode, "folder");
    EXPECT_EQ(p.library.session()->root, "/v");

    p.c().playAt(3);
    EXPECT_EQ(p.current(), paths[0]);
    EXPECT_EQ(p.engine->loads.last().start, 0);
}

TEST(PlaybackController, WhatFollowsTheEndInEachOrder)
{
    struct Case {
        PlayOrder order;
        int startAt;
        std::optional<QString> next; // none: stays paused on the ended video
    };
    const Case cases[] = {
        {PlayOrder::all, 2, "a.mp4"},       {PlayOrder::all, 0, "b.mp4"}, {PlayOrder::once, 0, "b.mp4"},
        {PlayOrder::once, 2, std::nullopt}, {PlayOrder::one, 1, "b.mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rawText(c.order).toStdString() + " from " + std::to_string(c.startAt));
        Player p;
        p.library.setOrder(c.order);
        p.load({"a.mp4", "b.mp4", "c.mp4"});
        p.c().playAt(c.startAt);
        const qsizetype loadsBefore = p.engine->loads.size();
        p.engine->finish();
        if (c.next) {
            EXPECT_EQ(names({p.current()}).first(), *c.next);
            EXPECT_EQ(p.engine->loads.size(), loadsBefore + 1);
        } else {
            EXPECT_EQ(p.engine->loads.size(), loadsBefore);
            EXPECT_FALSE(p.c().head()->playing());
        }
    }
}

TEST(PlaybackController, ShufflePlaysEveryVisibleVideoOnceBeforeRepeating)
{
    Player p;
    p.library.setOrder(PlayOrder::shuffle);
    const QStringList paths = p.load({"a.mp4", "b.mp4", "c.mp4", "d.mp4", "e.mp4"});
    QSet<QString> seen{p.current()};
    for (int i = 0; i < 4; ++i) {
        p.engine->finish();
        seen.insert(p.current());
    }
    EXPECT_EQ(seen.size(), 5);
    // Past the end of the bag a new round begins, never with the video that just played.
    const QString last = p.current();
    p.engine->finish();
    EXPECT_NE(p.current(), last);
}

TEST(PlaybackController, TagPanelHoldsTheAdvanceUntilItClosesOrPlayIsPressed)
{
    for (bool releaseByPlay : {false, true}) {
        SCOPED_TRACE(releaseByPlay ? "play pressed" : "panel closed");
        Player p;
        const QStringList paths = p.load({"a.mp4", "b.mp4"});
        p.c().setTagPanelOpen(true);
        p.engine->finish();
        EXPECT_EQ(p.current(), paths[0]);
        EXPECT_FALSE(p.c().head()->playing());
        if (releaseByPlay)
            p.c().togglePlayPause();
        else
            p.c().setTagPanelOpen(false);
        EXPECT_EQ(p.current(), paths[1]);
        EXPECT_TRUE(p.engine->playing);
    }
}

TEST(PlaybackController, StepsByIndexWhenAFilterHidesTheCurrentVideo)
{
    Player p;
    const QStringList paths = p.load({"alpha.mp4", "beta.mp4", "gamma.mp4", "alpine.mp4"});
    p.c().setNameFilter("al");
    ASSERT_TRUE(waitUntil([&] { return p.c().visibleVideos().size() == 2; }));
    // The current video (alpha) is visible: steps go through the visible rows.
    EXPECT_EQ(p.c().stepIndex(1), 3);
    EXPECT_EQ(p.c().stepIndex(-1), 3);
    p.c().playAt(1); // beta is hidden by the filter
    EXPECT_EQ(p.c().stepIndex(1), 2);
    EXPECT_EQ(p.c().stepIndex(-1), 0);
}

TEST(PlaybackController, SkipStaysWithinTheKnownLength)
{
    Player p;
    p.load({"a.mp4"});
    p.engine->length = 100;
    p.engine->seek(90); // the engine reports the time, which brings the length along
    p.c().skip(30);
    EXPECT_EQ(p.engine->seeks.last(), 100);
    p.c().skip(-500);
    EXPECT_EQ(p.engine->seeks.last(), 0);
    p.engine->length = 0;
    p.engine->seek(10);
    p.c().skip(1000);
    EXPECT_EQ(p.engine->seeks.last(), 1010);
}

TEST(PlaybackController, StopForgetsTheResumePosition)
{
    Player p;
    const QStringList paths = p.load({"a.mp4"});
    p.library.saveProgress(paths[0], 120, 600);
    p.c().stop();
    EXPECT_FALSE(p.library.progress().contains(paths[0]));
    EXPECT_FALSE(p.library.progressSeen().contains(paths[0]));
    EXPECT_FALSE(p.engine->playing);
    EXPECT_EQ(p.c().head()->position(), 0);
    EXPECT_FALSE(readObject(p.support.file("state.json")).value("progress").toObject().contains(paths[0]));
}

TEST(PlaybackController, FailuresAreReportedMarkedAndSteppedPastUpToALimit)
{
    Player p;
    TempFolder videos;
    writeAll(videos.file("broken.mp4"), "garbage");
    const QStringList paths{videos.file("broken.mp4"), videos.file("gone.mp4"), videos.file("third.mp4")};
    p.c().loadPlaylist(paths, PlayMode::folder, videos.path(), std::nullopt);

    p.engine->fail("unrecognized file format");
    EXPECT_EQ(p.c().troubleText(), "“broken.mp4” could not be played — unrecognized file format");
    ASSERT_TRUE(waitUntil([&] { return p.current() == paths[1]; }));
    EXPECT_EQ(p.c().problems().value(paths[0]), PlaybackController::FileProblem::corrupted);

    p.engine->fail("loading failed");
    ASSERT_TRUE(waitUntil([&] { return p.current() == paths[2]; }));
    EXPECT_EQ(p.c().problems().value(paths[1]), PlaybackController::FileProblem::missing);

    // The third failure of a three-video playlist is the limit: no more automatic steps.
    p.engine->fail("loading failed");
    const qsizetype loads = p.engine->loads.size();
    QDeadlineTimer wait(2000);
    waitUntil([&] { return wait.hasExpired(); }, 3000);
    EXPECT_EQ(p.engine->loads.size(), loads);

    // Playing a marked file again clears its mark and the trouble line.
    p.c().playAt(0);
    EXPECT_FALSE(p.c().problems().contains(paths[0]));
    EXPECT_TRUE(p.c().troubleText().isEmpty());
}

TEST(PlaybackController, PreviewLeavesThePlaylistAndReturnsPausedAtTheEnd)
{
    Player p;
    const QStringList paths = p.load({"a.mp4", "b.mp4"});
    const auto session = p.library.session();
    p.c().preview("/elsewhere/look-alike.mp4");
    EXPECT_EQ(p.current(), "/elsewhere/look-alike.mp4");
    EXPECT_EQ(p.c().index(), 0);
    EXPECT_EQ(p.library.session(), session);
    p.engine->finish();
    EXPECT_EQ(p.current(), paths[0]);
    EXPECT_FALSE(p.engine->playing);
    EXPECT_EQ(p.engine->loaded, "/elsewhere/look-alike.mp4"); // not reloaded
}

TEST(PlaybackController, RowsGetFolderHeadingsOnlyInFolderOrder)
{
    Player p;
    p.c().loadPlaylist({"/v/a.mp4", "/v/Trips/2019/b.mp4", "/v/Trips/2019/c.mp4", "/v/d.mp4"},
                       PlayMode::folder, "/v", std::nullopt);
    QStringList ids;
    for (const PlaylistRow& row : p.c().rows())
        ids.append(row.id());
    EXPECT_EQ(ids, (QStringList{"#v", "/v/a.mp4", "/v/d.mp4", "#Trips/2019", "/v/Trips/2019/b.mp4",
                                "/v/Trips/2019/c.mp4"}));
    // Stepping follows the rows as they stand.
    EXPECT_EQ(p.c().visibleVideos(),
              (QStringList{"/v/a.mp4", "/v/d.mp4", "/v/Trips/2019/b.mp4", "/v/Trips/2019/c.mp4"}));
    p.library.setPlaylistSort(PlaylistSort::name);
    p.c().reorderPlaylist();
    EXPECT_TRUE(std::none_of(p.c().rows().begin(), p.c().rows().end(),
                             [](const PlaylistRow& row) { return row.kind == PlaylistRow::Kind::heading; }));
}

TEST(PlaybackController, FolderRowsKeepEachFolderTogetherUnderOneHeading)
{
    struct Case {
        const char* what;
        QString root;
        QStringList paths;
        QStringList ids;
    };
    const Case cases[] = {
        {"root videos around a subfolder",
         "/v",
         {"/v/a.mp4", "/v/Beach/b.mp4", "/v/c.mp4", "/v/Beach/d.mp4", "/v/e.mp4"},
         {"#v", "/v/a.mp4", "/v/c.mp4", "/v/e.mp4", "#Beach", "/v/Beach/b.mp4", "/v/Beach/d.mp4"}},
        {"a subfolder listed first, root with a trailing slash",
         "/v/",
         {"/v/A/x.mp4", "/v/b.mp4", "/v/A/y.mp4", "/v/A/Deep/z.mp4"},
         {"#A", "/v/A/x.mp4", "/v/A/y.mp4", "#v", "/v/b.mp4", "#A/Deep", "/v/A/Deep/z.mp4"}},
        {"folders outside the root by their name",
         "/v",
         {"/elsewhere/One/p.mp4", "/v/q.mp4", "/other/One/r.mp4"},
         {"#One", "/elsewhere/One/p.mp4", "/other/One/r.mp4", "#v", "/v/q.mp4"}},
        {"nothing kept", "/v", {}, {}},
    };
    for (const Case& c : cases) {
        QStringList ids;
        for (const PlaylistRow& row : folderRows(c.paths, c.root))
            ids.append(row.id());
        EXPECT_EQ(ids.join(" | ").toStdString(), c.ids.join(" | ").toStdString()) << c.what;
    }
}

TEST(PlaybackController, TagFilterWantsRulesOutAndCycles)
{
    Player p;
    const QStringList paths = p.load({"1.mp4", "2.mp4", "3.mp4", "4.mp4"});
    p.library.setTags({"Beach", "Dog"}, paths[0]);
    p.library.setTags({"beach"}, paths[1]);
    p.library.setTags({"Dog", "Night"}, paths[2]);

    struct Case {
        QStringList wanted;
        QStringList excluded;
        PlaybackController::TagFilterMode mode;
        QStringList visible;
    };
    using M = PlaybackController::TagFilterMode;
    const Case cases[] = {
        {{"beach", "Dog"}, {}, M::all, {"1.mp4"}},
        {{"Beach", "Dog"}, {}, M::any, {"1.mp4", "2.mp4", "3.mp4"}},
        {{"Dog"}, {"night"}, M::any, {"1.mp4"}},
        {{}, {"Beach"}, M::all, {"3.mp4", "4.mp4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.wanted + QStringList{"/"} + c.excluded).join(',').toStdString());
        p.c().clearTagFilter();
        p.c().setTagFilterMode(c.mode);
        for (const QString& tag : c.wanted)
            p.c().cycleTagFilter(tag);
        for (const QString& tag : c.excluded) {
            p.c().cycleTagFilter(tag);
            p.c().cycleTagFilter(tag);
        }
        EXPECT_EQ(names(p.c().visibleVideos()), c.visible);
    }
    // A third click makes a tag neutral again.
    p.c().clearTagFilter();
    for (int i = 0; i < 3; ++i)
        p.c().cycleTagFilter("Night");
    EXPECT_TRUE(p.c().tagFilter().isEmpty() && p.c().tagExcluded().isEmpty());

    // The chips: first spelling met in playlist order, most used first.
    const auto chips = p.c().countPlaylistTags();
    ASSERT_EQ(chips.size(), 3);
    EXPECT_EQ(chips[0], (std::pair<QString, int>{"Beach", 2}));
    EXPECT_EQ(chips[1], (std::pair<QString, int>{"Dog", 2}));

    // A wanted tag no video carries any more leaves the filter at the next rebuild.
    p.c().cycleTagFilter("Night");
    p.library.setTags({"Dog"}, paths[2]);
    p.c().rebuildRows();
    EXPECT_TRUE(p.c().tagFilter().isEmpty());
}

TEST(PlaybackController, DroppedPathsAndTheirTroubleTexts)
{
    TempFolder folder;
    QDir().mkpath(folder.file("sub"));
    struct Case {
        QStringList paths;
        QString trouble;
        int playing; // length of the playlist afterwards
    };
    const Case cases[] = {
        {{"/x/notes.txt"}, "“notes.txt” is not a video this app plays.", 0},
        {{folder.file("sub"), folder.file("other")}, "Nothing dropped there was a video this app plays.", 0},
        {{folder.file("sub"), "/x/clip.mp4"}, "Playing 1 of 2 — the rest were not videos.", 1},
        {{"/x/clip.mp4", "/x/two.MKV"}, "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trouble.toStdString());
        Player p;
        p.c().openPaths(c.paths);
        EXPECT_EQ(p.c().troubleText(), c.trouble);
        EXPECT_EQ(p.c().playlist().size(), c.playing);
    }
    Player p;
    p.c().openPaths({"/x/clip.mp4"});
    EXPECT_EQ(p.c().root(), "/x");
    EXPECT_EQ(p.library.recent().value(0), "/x");
}

TEST(PlaybackController, OpeningAFolderListsItInTheBackground)
{
    TempFolder folder;
    for (const char* name : {"b/clip10.mp4", "b/clip2.mp4", "a.mkv", ".hidden.mp4", "notes.txt"})
        writeAll(folder.file(name), "");
    Player p;
    p.c().openFolder(folder.path());
    EXPECT_TRUE(p.c().scanning());
    ASSERT_TRUE(waitUntil([&] { return !p.c().scanning(); }));
    EXPECT_EQ(names(p.c().playlist()), (QStringList{"a.mkv", "clip2.mp4", "clip10.mp4"}));
    EXPECT_EQ(p.c().playlistTitle(), QFileInfo(folder.path()).fileName() + " (3)");

    // An empty folder says so and leaves the playing video alone.
    TempFolder empty;
    p.c().openFolder(empty.path());
    ASSERT_TRUE(waitUntil([&] { return !p.c().scanning(); }));
    EXPECT_EQ(p.c().troubleText(), "No videos in “" + QFileInfo(empty.path()).fileName() + "”.");
    EXPECT_TRUE(p.c().playlist().isEmpty());
    EXPECT_TRUE(p.engine->playing);
}

// Opening a big folder and then a small one: whichever listing finishes last, the folder opened
// last is the one that plays.
TEST(PlaybackController, TheFolderOpenedLastWins)
{
    TempFolder big, small;
    for (int i = 0; i < 3000; ++i)
        writeAll(big.file(QString("d%1/v%2.mp4").arg(i % 50).arg(i)), "");
    writeAll(small.file("only.mp4"), "");
    for (int round = 0; round < 5; ++round) {
        Player p;
        p.c().openFolder(big.path());
        p.c().openFolder(small.path());
        ASSERT_TRUE(waitUntil([&] { return !p.c().scanning(); }));
        QThreadPool::globalInstance()->waitForDone();
        waitForDiskWork();
        QCoreApplication::processEvents();
        EXPECT_EQ(p.c().root(), small.path());
        EXPECT_EQ(names(p.c().playlist()), QStringList{"only.mp4"});
    }
}

TEST(PlaybackController, HidingKeepsTheCurrentVideoAndRescansNeverBringHiddenBack)
{
    TempFolder folder;
    for (const char* name : {"1.mp4", "2.mp4", "3.mp4"})
        writeAll(folder.file(name), "");
    Player p;
    p.c().openFolder(folder.path(), folder.file("2.mp4"));
    ASSERT_TRUE(waitUntil([&] { return p.current() == folder.file("2.mp4"); }));
    p.library.setHidden({videoKey(folder.file("1.mp4"))});
    p.c().refreshPlaylist();
    EXPECT_EQ(names(p.c().playlist()), (QStringList{"2.mp4", "3.mp4"}));
    EXPECT_EQ(p.current(), folder.file("2.mp4"));

    writeAll(folder.file("4.mp4"), "");
    p.c().rescanPlaylist();
    ASSERT_TRUE(waitUntil([&] { return p.c().playlist().size() == 3; }));
    EXPECT_EQ(names(p.c().playlist()), (QStringList{"2.mp4", "3.mp4", "4.mp4"}));
    EXPECT_EQ(p.current(), folder.file("2.mp4"));

    p.c().openHiddenVideos();
    EXPECT_EQ(p.c().playlist(), QStringList{folder.file("1.mp4")});
    EXPECT_EQ(p.c().playlistTitle(), "Hidden (1)");
    p.library.setHidden({});
    p.c().openHiddenVideos();
    EXPECT_EQ(p.c().troubleText(), "No videos are hidden.");
}

TEST(PlaybackController, SessionsResumeAfterARestartOfTheLibrary)
{
    TempFolder folder;
    for (const char* name : {"1.mp4", "2.mp4", "3.mp4"})
        writeAll(folder.file(name), "");
    TempFolder support;
    {
        Library library(support.path());
        MediaCache media(support.path());
        auto engine = std::make_unique<FakePlayerEngine>();
        PlaybackController controller(library, media, std::move(engine));
        controller.openFolder(folder.path());
        ASSERT_TRUE(waitUntil([&] { return !controller.scanning(); }));
        controller.playAt(1);
        controller.head()->setPosition(75);
        controller.savePosition();
        controller.saveSession();
    }
    Library library(support.path());
    MediaCache media(support.path());
    auto fake = std::make_unique<FakePlayerEngine>();
    FakePlayerEngine* engine = fake.get();
    PlaybackController controller(library, media, std::move(fake));
    EXPECT_TRUE(controller.resumeSession());
    ASSERT_TRUE(waitUntil([&] { return !controller.scanning(); }));
    EXPECT_EQ(controller.currentPathText(), folder.file("2.mp4"));
    EXPECT_EQ(engine->loads.last().start, 75);

    // A session whose video is gone starts the folder from its first entry.
    QFile::remove(folder.file("2.mp4"));
    controller.openFolder(folder.path(), folder.file("2.mp4"));
    ASSERT_TRUE(waitUntil([&] { return !controller.scanning(); }));
    EXPECT_EQ(controller.currentPathText(), folder.file("1.mp4"));

    for (const char* mode : {"hidden", "favorites"}) {
        library.setSession(Session{mode, std::nullopt, folder.file("1.mp4"), std::nullopt, std::nullopt});
        EXPECT_FALSE(controller.resumeSession()) << mode;
    }
}

TEST(PlaybackController, ClosingThePlaylistForgetsEverything)
{
    Player p;
    const QStringList paths = p.load({"a.mp4", "b.mp4"});
    p.c().setNameFilter("a");
    p.c().closePlaylist();
    EXPECT_TRUE(p.c().playlist().isEmpty());
    EXPECT_TRUE(p.c().rows().isEmpty());
    EXPECT_FALSE(p.library.session());
    EXPECT_TRUE(p.engine->loaded.isEmpty());
    EXPECT_EQ(p.c().playlistTitle(), "Brindlecast");
    EXPECT_FALSE(readObject(p.support.file("state.json")).contains("session"));
}

// When the video the engine plays leaves the playlist, the row now current plays in its place,
// paused when it was paused; with no row left the engine lets go; a preview is left alone.
TEST(PlaybackController, ThePictureFollowsTheCurrentRowWhenThePlayingVideoLeaves)
{
    struct Case {
        const char* what;
        bool paused;
        bool preview;
        QStringList hide;
        QString loaded; // what the engine holds after the refresh; empty for nothing
        bool playing;
    } cases[] = {
        {"the playing video is hidden", false, false, {"/v/a.mp4"}, "/v/b.mp4", true},
        {"the paused video is hidden", true, false, {"/v/a.mp4"}, "/v/b.mp4", false},
        {"another video is hidden", false, false, {"/v/c.mp4"}, "/v/a.mp4", true},
        {"every video is hidden", false, false, {"/v/a.mp4", "/v/b.mp4", "/v/c.mp4"}, "", false},
        {"a preview plays", false, true, {"/v/a.mp4"}, "/elsewhere/p.mp4", true},
    };
    for (const Case& c : cases) {
        Player p;
        p.load({"a.mp4", "b.mp4", "c.mp4"});
        ASSERT_EQ(p.engine->loaded, "/v/a.mp4") << c.what;
        if (c.preview)
            p.c().preview("/elsewhere/p.mp4");
        if (c.paused)
            p.c().togglePlayPause();
        QSet<QString> hidden;
        for (const QString& path : c.hide)
            hidden.insert(videoKey(path));
        p.library.setHidden(hidden);
        p.c().refreshPlaylist();
        EXPECT_EQ(p.engine->loaded, c.loaded) << c.what;
        EXPECT_EQ(p.engine->playing, c.playing) << c.what;
        if (!c.preview && !c.loaded.isEmpty()) {
            EXPECT_EQ(p.c().currentPathText(), c.loaded) << c.what;
        }
        EXPECT_EQ(p.c().head()->playing(), c.playing) << c.what;
    }
}

// A source whose every video is hidden stops what played; a folder with no video at all leaves
// it playing.
TEST(PlaybackController, ASourceOfOnlyHiddenVideosStopsThePlayer)
{
    Player p;
    p.load({"a.mp4"});
    ASSERT_TRUE(p.engine->playing);
    p.library.setHidden({videoKey("/w/b.mp4")});
    p.c().loadPlaylist({"/w/b.mp4"}, PlayMode::folder, std::optional<QString>("/w"), std::nullopt);
    EXPECT_TRUE(p.c().playlist().isEmpty());
    EXPECT_TRUE(p.engine->loaded.isEmpty());
    EXPECT_FALSE(p.engine->playing);
    EXPECT_FALSE(p.c().head()->playing());
    EXPECT_EQ(p.c().head()->duration(), 0);
}
