#include "TestSupport.h"
#include "app/AppDelegate.h"
#include "library/Library.h"
#include "library/PrintEntry.h"
#include "playback/FakePlayerEngine.h"
#include "playback/MediaCache.h"
#include "playback/PlaybackController.h"
#include "suggestions/AIController.h"
#include "ui/shared/AppModel.h"

#include <sys/stat.h>

using namespace brc;
using namespace brc::test;

namespace {

struct Shell {
    TempFolder support;
    Library library{support.path()};
    MediaCache media{support.path()};
    FakePlayerEngine* engine = nullptr;
    AppModel app{[this] {
        auto fake = std::make_unique<FakePlayerEngine>();
        engine = fake.get();
        return std::unique_ptr<PlayerEngine>(std::move(fake));
    }};
};

} // namespace

// Paths handed over before the player exists wait, and are opened together, in plain text order,
// once the window wires the models.
TEST(AppDelegate, PathsWaitForThePlayerAndOpenSortedTogether)
{
    Shell shell;
    TempFolder videos;
    const auto v = [&](const QString& name) {
        writeAll(videos.file(name), "v");
        return videos.file(name);
    };
    AppDelegate delegate;
    delegate.openPaths({v("v/b10.mp4"), v("v/a.mp4")});
    delegate.setApp(&shell.app);
    delegate.openPaths({v("v/b2.mp4"), v("v/B.mp4")});
    EXPECT_EQ(delegate.pending().size(), 4);

    shell.app.attachLibrary(shell.library, shell.media);
    delegate.setApp(&shell.app);
    EXPECT_TRUE(delegate.pending().isEmpty());
    EXPECT_EQ(shell.app.player()->playlist(),
              (QStringList{videos.file("v/B.mp4"), videos.file("v/a.mp4"), videos.file("v/b10.mp4"),
                           videos.file("v/b2.mp4")}));

    delegate.openPaths({v("w/z.mp4")});
    EXPECT_EQ(shell.app.player()->playlist(), QStringList{videos.file("w/z.mp4")});
}

// A path handed in that cannot be opened is named in a notice, whatever was shown before; the
// others open. A folder that is not there never stands in the recent folders.
TEST(AppDelegate, APathThatCannotBeOpenedIsNamedInANotice)
{
    Shell shell;
    TempFolder place;
    writeAll(place.file("good/a.mp4"), "v");
    ASSERT_EQ(::mkfifo(QFile::encodeName(place.file("pipe.mp4")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(place.file("loop2.mp4"), place.file("loop1.mp4")));
    ASSERT_TRUE(QFile::link(place.file("loop1.mp4"), place.file("loop2.mp4")));
    ASSERT_TRUE(QFile::link(place.file("nowhere"), place.file("dangling")));
    shell.app.attachLibrary(shell.library, shell.media);
    AppDelegate delegate;
    delegate.setApp(&shell.app);
    struct Case {
        QString path;
        QString detail;
    };
    const Case cases[] = {
        {place.file("gone"), "“" + place.file("gone") + "” does not exist."},
        {place.file("gone.mp4"), "“" + place.file("gone.mp4") + "” does not exist."},
        {place.file("pipe.mp4"), "“" + place.file("pipe.mp4") + "” is a named pipe, not a video file."},
        {place.file("loop1.mp4"),
         "“" + place.file("loop1.mp4") + "” is a symbolic link that leads round in a loop."},
        {place.file("dangling"),
         "“" + place.file("dangling") + "” is a symbolic link to something that does not exist."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        delegate.openPaths({c.path});
        ASSERT_TRUE(shell.app.hasNotice());
        EXPECT_EQ(shell.app.noticeTitle(), "Could not open “" + QFileInfo(c.path).fileName() + "”");
        EXPECT_EQ(shell.app.noticeDetail(), c.detail);
        shell.app.dismissNotice();
    }
    EXPECT_FALSE(shell.library.recent().contains(place.file("gone")));

    delegate.openPaths({place.file("gone"), place.file("good/a.mp4")});
    EXPECT_EQ(shell.app.noticeTitle(), "Could not open “gone”");
    EXPECT_EQ(shell.app.player()->playlist(), QStringList{place.file("good/a.mp4")});
}

TEST(AppModel, AsksForAProfileOnlyWhenToldToAndThereIsAChoice)
{
    struct Case {
        bool ask;
        QStringList profiles;
        bool expected;
    };
    const Case cases[] = {
        {true, {"Anna", "Bob"}, true}, {false, {"Anna", "Bob"}, false}, {true, {"Anna"}, false}};
    for (const Case& c : cases) {
        Shell shell;
        shell.library.setPerson("Anna");
        shell.library.setProfiles(c.profiles);
        shell.library.setAskProfileAtStartup(c.ask);
        shell.app.attachLibrary(shell.library, shell.media);
        EXPECT_EQ(shell.app.needsProfileChoice(), c.expected) << c.profiles.join(',').toStdString();
        // A second wiring makes no second player.
        PlaybackController* player = shell.app.player();
        shell.app.attachLibrary(shell.library, shell.media);
        EXPECT_EQ(shell.app.player(), player);
    }
}

TEST(AppModel, SelectAllTakesTheVisibleVideosAndAnchorsAtTheFirst)
{
    Shell shell;
    EXPECT_FALSE(shell.app.selectAllVisible()); // not ready yet: the key goes on
    shell.app.attachLibrary(shell.library, shell.media);
    EXPECT_FALSE(shell.app.selectAllVisible()); // nothing to select
    shell.app.player()->loadPlaylist({"/v/1.mp4", "/v/2.mp4"}, PlayMode::folder, "/v", std::nullopt);
    EXPECT_TRUE(shell.app.selectAllVisible());
    EXPECT_EQ(shell.app.selection(), (QStringList{"/v/1.mp4", "/v/2.mp4"}));
    EXPECT_EQ(shell.app.selectionAnchor(), "/v/1.mp4");
}

// Quitting writes the fingerprints waiting for their quiet period, and the session.
TEST(AppModel, QuittingWritesPendingFingerprintsAndTheSession)
{
    Shell shell;
    shell.app.attachLibrary(shell.library, shell.media);
    shell.library.setPrints({{"/v/a.mp4", PrintEntry{10, 1.0, "fp", std::nullopt, 2.0}}});
    shell.library.schedulePrintsSave();
    shell.library.setVolume(30); // reaches state.json only with a save
    shell.app.appWillTerminate();
    EXPECT_TRUE(readObject(shell.support.file("fingerprints.json")).contains("/v/a.mp4"));
    EXPECT_FALSE(shell.library.printsSavePending());
    EXPECT_EQ(readObject(shell.support.file("state.json")).value("volume").toInt(), 30);
}

// What the library could not read at start-up, or save later, reaches the user as a notice, and
// a save that failed is not hidden behind the notice of the action that made it.
TEST(AppModel, TroubleWithTheLibraryFilesBecomesANotice)
{
    TempFolder support;
    writeAll(support.file("state.json"), "{\"recent\": [], \"speed\": \"fast\"");
    Library library(support.path());
    MediaCache media(support.path());
    AppModel app([] { return std::unique_ptr<PlayerEngine>(std::make_unique<FakePlayerEngine>()); });
    app.attachLibrary(library, media);
    ASSERT_TRUE(waitUntil([&] { return app.hasNotice(); }));
    EXPECT_EQ(app.noticeTitle(), "“state.json” could not be read in full");
    EXPECT_TRUE(app.noticeDetail().contains("state.json.unreadable-")) << app.noticeDetail().toStdString();

    app.dismissNotice();
    QFile::remove(support.file("state.json"));
    QDir().mkpath(support.file("state.json"));
    library.setSpeed(1.5);
    app.showNotice("Speed", "1.5×");
    // Told after the notice of the action that made it, never hidden by it.
    ASSERT_TRUE(waitUntil([&] { return !app.waitingNotices().empty(); }));
    EXPECT_EQ(app.noticeTitle(), "Speed");
    app.dismissNotice();
    EXPECT_EQ(app.noticeTitle(), "“state.json” could not be saved");
}

// Notices are told in turn: one given while another shows waits, and none hides another. One that
// is on show or waiting already is told once.
TEST(AppModel, NoticesWaitTheirTurnAndOneThatRepeatsIsToldOnce)
{
    Shell shell;
    AppModel& app = shell.app;
    app.showNotice("A", "first");
    app.showNotice("B", "second");
    app.showNotice("A", "first");
    app.showNotice("B", "second");
    app.showNotice("A", "other");
    QStringList told;
    for (int i = 0; i < 10 && app.hasNotice(); ++i) {
        told << app.noticeTitle() + " | " + app.noticeDetail();
        app.dismissNotice();
    }
    EXPECT_EQ(told, (QStringList{"A | first", "B | second", "A | other"}));
    EXPECT_FALSE(app.hasNotice());
    // Answered, it may be told again.
    app.showNotice("A", "first");
    EXPECT_EQ(app.noticeTitle(), "A");
}

// A damaged file's notice and the notice of a video the program stopped on, both at the same start:
// each is told.
TEST(AppModel, TwoNoticesAtTheSameStartAreBothTold)
{
    TempFolder support;
    writeAll(
        support.file("state.json"),
        R"({"recent": [], "progress": {}, "progressSeen": {}, "person": "Anna", "favoritesMigrated": true,)"
        R"( "metadataSeparated": true})");
    writeAll(support.file("durations.json"), R"({"/v/a.mp4":[12, 3)");
    // The program stopped while a pass read crash.mp4.
    writeAll(support.file("profiles/anna.brcprofile/reading.json"), R"({"path": "/v/crash.mp4"})");
    Library library(support.path());
    MediaCache media(support.path());
    AppModel app([] { return std::unique_ptr<PlayerEngine>(std::make_unique<FakePlayerEngine>()); });
    AIController ai{[&app](const QString& title, const QString& detail) { app.showNotice(title, detail); },
                    {}};
    app.setPlayerMade([&ai](Library& library, PlaybackController& player) { ai.attach(library, player); });
    app.attachLibrary(library, media);
    // Both come while the user has answered neither; then each is read in turn.
    waitUntil([&] { return !app.waitingNotices().empty(); }, 5000);
    QStringList told;
    for (int i = 0; i < 5 && app.hasNotice(); ++i) {
        told << app.noticeTitle();
        app.dismissNotice();
    }
    told.sort();
    EXPECT_EQ(told, (QStringList{"Videos not analysed", "“durations.json” could not be read in full"}));
}

// The Safe/NSFW records and the video lengths were kept aside, or replaced, without a word. What
// could not be read in full in them now reaches the user as a notice too, naming the copies.
TEST(AppModel, TroubleWithTheAnalysisAndLengthFilesBecomesANotice)
{
    TempFolder support;
    writeAll(support.file("analysis.json"), R"({"/v/a.mp4":{"phase":"done"}})");
    writeAll(support.file("durations.json"), R"({"/v/a.mp4":[12, 3)");
    Library library(support.path());
    MediaCache media(support.path());
    AppModel app([] { return std::unique_ptr<PlayerEngine>(std::make_unique<FakePlayerEngine>()); });
    AIController ai{{}, {}};
    app.setPlayerMade([&ai](Library& library, PlaybackController& player) { ai.attach(library, player); });
    app.attachLibrary(library, media);
    ASSERT_TRUE(waitUntil([&] { return app.hasNotice(); }));
    EXPECT_EQ(app.noticeTitle(), "“durations.json” could not be read in full (and 1 more)");
    EXPECT_TRUE(app.noticeDetail().contains("“analysis.json” could not be read in full"))
        << app.noticeDetail().toStdString();
    for (const char* copy : {"durations.json.unreadable-", "analysis.json.unreadable-"})
        EXPECT_TRUE(app.noticeDetail().contains(copy)) << copy << "\n" << app.noticeDetail().toStdString();
}
