// The transcript panel's model: the playing video's lines and the search, their texts, hidden
// videos kept out while the list is locked, playing from a line, and the Transcribe request.

#include "ui/transcript/TranscriptPanelModel.h"

#include "evidence/EvidenceFixtures.h"
#include "evidence/EvidenceJournal.h"
#include "library/Library.h"
#include "library/Notifications.h"
#include "library/VolumeMap.h"
#include "playback/FakePlayerEngine.h"
#include "playback/MediaCache.h"
#include "playback/PlaybackController.h"

using namespace brc;
using namespace brc::test;

namespace {

// Sets a transcript panel model over a fake player engine, a journal in a temporary folder and a
// playlist of two videos, then checks the rows and texts it offers. Tests write transcripts
// straight to the journal's store, which alone does not promise that the panel has read them; they
// then trigger a read by new line counts, loadLines(), a typed search or a change of video.
// Player, journal, library and panel are wired together in the constructor, and the mount table it
// replaces is shared beyond the fixture, so the destructor resets it.
struct PanelFixture {
    TempFolder support;
    Library library{support.path()};
    MediaCache media{support.path()};
    EvidenceJournal journal{support.path()};
    // Not owned: the player takes the engine over in the constructor, and this pointer is good as
    // long as the player lives.
    FakePlayerEngine* engine = nullptr;
    std::unique_ptr<PlaybackController> player;
    // Declared after the library, journal and player it is given, so it is destroyed before them.
    TranscriptPanelModel panel;
    QStringList videos{"/v/a.mp4", "/v/b.mp4"};

    PanelFixture()
    {
        // An empty table keeps the machine's real volumes out of the tests; it is in place before
        // the playlist with its made-up paths is loaded.
        setMountTable(std::make_shared<FixedMountTable>(QList<MountedVolume>{}));
        auto fake = std::make_unique<FakePlayerEngine>();
        // Taken before the move below, which leaves the unique_ptr null.
        engine = fake.get();
        player = std::make_unique<PlaybackController>(library, media, std::move(fake));
        journal.openProfile(QString("anna"));
        // Without a start video given, the first one, /v/a.mp4, becomes the playing video, which
        // the tests rely on.
        player->loadPlaylist(videos, PlayMode::folder, QString("/v"), std::nullopt);
        panel.setPlayerObject(player.get());
        panel.setJournalObject(&journal);
        panel.setLibraryObject(&library);
        panel.setLineCounts({});
    }
    ~PanelFixture() { setMountTable(nullptr); }

    // Does not tell the panel. A failed write ends this helper but not the test.
    void write(const QString& path, const QList<TranscriptLine>& lines)
    {
        ASSERT_TRUE(journal.store()->writeTranscript(lines, path, "en"));
    }
    QStringList shown() const { return texts(panel.rows()->lines()); }
};

} // namespace

TEST(TranscriptPanel, TimesAreRoundedToTheSecond)
{
    // Rounding comes before the split into minutes and seconds: 59.5 becomes 60 and reads 1:00,
    // not 0:60, while 3599.4 goes down to 59:59. Hours appear from 3600 on, and negative or NaN
    // times read 0:00.
    const std::vector<std::pair<double, const char*>> cases{{59.5, "1:00"},         {3599.4, "59:59"},
                                                            {3600, "1:00:00"},      {-4, "0:00"},
                                                            {std::nan(""), "0:00"}, {61.2, "1:01"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(transcriptTimeText(seconds), text) << seconds;
}

TEST(TranscriptPanel, ThePlayingVideosLinesAndTheirTexts)
{
    PanelFixture f;
    EXPECT_EQ(f.panel.emptyText(), "No transcript for this video yet. Press Transcribe above to make one.");
    EXPECT_EQ(f.panel.statusText(), "");
    f.write("/v/a.mp4", {line(1, 2, "only line")});
    // A finished run changes the line counts, on which the lines are read again.
    f.panel.setLineCounts({{"/v/a.mp4", 1}});
    EXPECT_EQ(f.shown(), QStringList{"only line"});
    EXPECT_EQ(f.panel.statusText(), "1 line");
    EXPECT_EQ(f.panel.transcribeTitle(), "Transcribed · 1 line");

    // Blanks alone are no search, so the video's own lines stay. Below, the blanks around "zebra"
    // are trimmed off before it is matched and quoted.
    f.panel.setTyped("   ");
    EXPECT_FALSE(f.panel.searching());
    EXPECT_EQ(f.shown(), QStringList{"only line"});
    f.panel.setTyped(" zebra ");
    EXPECT_TRUE(f.shown().isEmpty());
    EXPECT_EQ(f.panel.emptyText(), "Nothing matches “zebra”.");
}

TEST(TranscriptPanel, TheRunsProgressShowsOnlyForTheVideoItTranscribes)
{
    PanelFixture f;
    f.write("/v/a.mp4", {line(1, 2, "old line")});
    f.panel.loadLines();
    f.panel.setTranscribingPath("/v/a.mp4");
    EXPECT_EQ(f.panel.statusText(), "1 line"); // no report yet
    f.panel.setProgressText("Transcribing… 0:30 / 1:00");
    EXPECT_EQ(f.panel.statusText(), "Transcribing… 0:30 / 1:00");
    EXPECT_EQ(f.shown(), QStringList{"old line"});
    EXPECT_FALSE(f.panel.canTranscribe());

    // The run on the first video goes on and its progress text is still set, but the second video
    // shows neither. It has no transcript, so its status is empty.
    f.player->playAt(1);
    EXPECT_FALSE(f.panel.transcribingThis());
    EXPECT_EQ(f.panel.statusText(), "");
    EXPECT_EQ(f.panel.emptyText(), "No transcript for this video yet. Press Transcribe above to make one.");
    f.player->playAt(0);
    f.panel.setProgressText("");
    // With the lines and the progress text gone, the path being transcribed is what selects the
    // waiting text over the one that asks to press Transcribe.
    f.journal.store()->deleteTranscript("/v/a.mp4");
    f.panel.loadLines();
    EXPECT_EQ(f.panel.emptyText(), "Transcribing this video — lines appear as they are written.");
}

// A video that starts over (the playlist loops at its end) keeps the rows on show: made anew,
// they went from under the pointer and a click on its way, and took the focus and the scroll.
TEST(TranscriptPanel, AVideoThatStartsOverKeepsTheRowsOnShow)
{
    PanelFixture f;
    f.write("/v/a.mp4", {line(1, 2, "about the garden"), line(3, 4, "the lazy dog")});
    f.panel.loadLines();
    f.panel.setTyped("garden");
    ASSERT_EQ(f.shown(), QStringList{"about the garden"});
    // Connected after the first load and the search, so the count starts with the rows already on
    // show.
    int remade = 0;
    QObject::connect(f.panel.rows(), &QAbstractItemModel::modelReset, [&] { ++remade; });

    f.player->playAt(0);
    EXPECT_EQ(remade, 0);
    // Clearing the search does rebuild the rows, once, which proves the counter works. The restart
    // is then repeated with the plain list.
    f.panel.setTyped("");
    ASSERT_EQ(remade, 1);
    f.player->playAt(0);
    EXPECT_EQ(remade, 1);
    EXPECT_EQ(f.shown(), (QStringList{"about the garden", "the lazy dog"}));

    // Another video is read.
    f.player->playAt(1);
    // A different video resets the rows even though it has no transcript and the list ends up
    // empty.
    EXPECT_EQ(remade, 2);
    EXPECT_TRUE(f.shown().isEmpty());
}

TEST(TranscriptPanel, SearchCoversEveryVideoAndFollowsTheVideo)
{
    PanelFixture f;
    QList<TranscriptLine> many;
    // Together with the one line of the other video this gives 61 matches, more than the search
    // shows.
    for (int i = 0; i < 60; ++i)
        many.append(line(i, i + 0.5, QString("garden %1").arg(i)));
    f.write("/v/b.mp4", many);
    f.write("/v/a.mp4", {line(0.2, 0.4, "my garden")});
    f.panel.setTyped("garden");
    ASSERT_EQ(f.panel.rows()->count(), TranscriptPanelModel::searchLimit);
    // The two videos' results are mixed, in line with their start times: "garden 0" at 0, "my
    // garden" at 0.2, then "garden 1" at 1.
    EXPECT_EQ(f.shown().first(), "garden 0");
    EXPECT_EQ(f.shown()[1], "my garden");
    // A result carries its video's name when it belongs to another video than the playing one; for
    // the playing video the name is empty.
    EXPECT_EQ(f.panel.rows()->data(f.panel.rows()->index(0), TranscriptLineList::videoNameRole), "b.mp4");
    EXPECT_EQ(f.panel.rows()->data(f.panel.rows()->index(1), TranscriptLineList::videoNameRole), "");

    f.player->playAt(1);
    EXPECT_EQ(f.panel.typed(), "garden");
    EXPECT_EQ(f.panel.rows()->count(), TranscriptPanelModel::searchLimit);
    // The same "garden 0" row now belongs to the playing video, so its name is gone, while the
    // search text and results outlast the switch.
    EXPECT_EQ(f.panel.rows()->data(f.panel.rows()->index(0), TranscriptLineList::videoNameRole), "");
}

// A locked hidden list keeps its videos out of sight; a search must not list what they said.
TEST(TranscriptPanel, HiddenVideosStayOutOfTheSearchWhileTheListIsLocked)
{
    PanelFixture f;
    f.write("/v/a.mp4", {line(1, 2, "open garden")});
    // This video is not in the playlist; the search finds it through the journal, so hiding has to
    // be applied to the results.
    f.write("/v/secret.mp4", {line(1, 2, "secret garden")});
    f.library.hideVideos({"/v/secret.mp4"});
    f.panel.setTyped("garden");
    EXPECT_EQ(f.shown(), QStringList{"open garden"});

    bool done = false;
    // The password is set asynchronously, and the list is unlocked once the callback has run. The
    // rows then follow the lock both ways without a new search or loadLines().
    f.library.lock()->setPassword("pw", 1, [&](const HiddenLock::Outcome&) { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_TRUE(f.library.lock()->isUnlocked());
    EXPECT_EQ(f.shown(), (QStringList{"open garden", "secret garden"}));
    f.library.lock()->setUnlocked(false);
    EXPECT_EQ(f.shown(), QStringList{"open garden"});
}

TEST(TranscriptPanel, PlayingFromALineSeeksWithoutChangingPlayOrPause)
{
    PanelFixture f;
    f.write("/v/a.mp4", {line(1, 2, "first"), line(12.5, 14, "second")});
    f.panel.loadLines();
    f.player->togglePlayPause(); // paused
    // Kept from the paused state, so a seek that started playback would show as a difference.
    const bool playing = f.engine->playing;
    // The argument is a row, counted from 0: row 1 is "second", which starts at 12.5.
    f.panel.playFrom(1);
    EXPECT_EQ(f.engine->seeks.last(), 12.5);
    EXPECT_EQ(f.player->head()->position(), 12.5);
    EXPECT_EQ(f.engine->playing, playing);
}

TEST(TranscriptPanel, AResultOfAnotherVideoPlaysThatVideoFromTheLine)
{
    PanelFixture f;
    f.write("/v/b.mp4", {line(42, 44, "far garden")});
    f.panel.setTyped("garden");
    // The single result belongs to the second video while the first one plays, so the start at 42
    // has to be held until the new video is ready.
    f.panel.playFrom(0);
    EXPECT_EQ(f.player->currentPathText(), "/v/b.mp4");
    EXPECT_TRUE(f.engine->seeks.isEmpty()); // not before the video is loaded
    // A length and a first position stand for the loaded video here; the position report releases
    // the held seek, and 42 lies within the 90 seconds.
    f.engine->length = 90;
    f.player->head()->setPosition(0.1);
    ASSERT_FALSE(f.engine->seeks.isEmpty());
    EXPECT_EQ(f.engine->seeks.last(), 42);
    EXPECT_EQ(f.player->head()->position(), 42);
}

// Until the tag panel's suggestion section exists, the transcript panel itself asks for a
// transcription of the playing video.
TEST(TranscriptPanel, TranscribeAsksForThePlayingVideo)
{
    PanelFixture f;
    QStringList requested;
    int cancelled = 0;
    // Notifications is one shared instance that outlives the test. With the panel as context, the
    // connections end with the fixture and later tests cannot reach these lambdas and their
    // locals.
    QObject::connect(&Notifications::instance(), &Notifications::transcribeRequested, &f.panel,
                     [&](const QString& path) { requested.append(path); });
    QObject::connect(&Notifications::instance(), &Notifications::transcribeCancelled, &f.panel,
                     [&] { ++cancelled; });
    EXPECT_TRUE(f.panel.canTranscribe());
    EXPECT_EQ(f.panel.transcribeTitle(), "Transcribe");
    f.panel.transcribe();
    f.panel.cancelTranscription();
    EXPECT_EQ(requested, QStringList{"/v/a.mp4"});
    EXPECT_EQ(cancelled, 1);
}

TEST(TranscriptPanel, WithoutAProfileTheListsStayEmpty)
{
    PanelFixture f;
    f.write("/v/a.mp4", {line(1, 2, "some line")});
    // An empty name leaves no profile open. The line written under "anna" then shows up neither in
    // the plain list nor in a search, which answers as if nothing matched.
    f.journal.openProfile(QString());
    EXPECT_TRUE(f.shown().isEmpty());
    f.panel.setTyped("some");
    EXPECT_TRUE(f.shown().isEmpty());
    EXPECT_EQ(f.panel.emptyText(), "Nothing matches “some”.");
}
