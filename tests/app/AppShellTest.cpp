#include "TestSupport.h"
#include "app/AppDelegate.h"
#include "library/Library.h"
#include "library/PrintEntry.h"
#include "playback/FakePlayerEngine.h"
#include "playback/MediaCache.h"
#include "playback/PlaybackController.h"
#include "suggestions/AIController.h"
#include "ui/shared/AppModel.h"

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
    AppDelegate delegate;
    delegate.openPaths({"/v/b10.mp4", "/v/a.mp4"});
    delegate.setApp(&shell.app);
    delegate.openPaths({"/v/b2.mp4", "/v/B.mp4"});
    EXPECT_EQ(delegate.pending().size(), 4);

    shell.app.attachLibrary(shell.library, shell.media);
    delegate.setApp(&shell.app);
    EXPECT_TRUE(delegate.pending().isEmpty());
    EXPECT_EQ(shell.app.player()->playlist(),
              (QStringList{"/v/B.mp4", "/v/a.mp4", "/v/b10.mp4", "/v/b2.mp4"}));

    delegate.openPaths({"/w/z.mp4"});
    EXPECT_EQ(shell.app.player()->playlist(), QStringList{"/w/z.mp4"});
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
    ASSERT_TRUE(waitUntil([&] { return app.noticeTitle() != "Speed"; }));
    EXPECT_EQ(app.noticeTitle(), "“state.json” could not be saved");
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
