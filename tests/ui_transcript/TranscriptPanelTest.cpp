// The transcript panel in the player window: the transport bar's button, the no-profile
// banner, a spoken clip transcribed, searched and played from a line, a stop that keeps the old
// lines, and the refusals the user reads.

#include "app/WindowHarness.h"
#include "evidence/EvidenceJournal.h"
#include "evidence/SpeechFixtures.h"
#include "evidence/SpeechTranscriber.h"

using namespace brc;
using namespace brc::test;

namespace {

// A recognizer that keeps listening until its run is stopped: a stop asked for once the cancel
// button shows always comes while the run still goes, however slow or fast the machine.
class ListeningUntilStopped final : public SpeechRecognizer {
public:
    std::expected<QList<SpeechRecognizerResult>, SpeechFailure>
    transcribe(std::span<const float>, const SpeechDecodingOptions&,
               const std::function<bool(int window)>& progress) override
    {
        QDeadlineTimer guard(60000);
        while (progress(0)) {
            if (guard.hasExpired())
                return std::unexpected(SpeechError::failed(QStringLiteral("never stopped")));
            QThread::msleep(5);
        }
        return std::unexpected(SpeechCancelled{});
    }
};

// A recognizer that hears one line at once.
class HearingOneLine final : public SpeechRecognizer {
public:
    std::expected<QList<SpeechRecognizerResult>, SpeechFailure>
    transcribe(std::span<const float>, const SpeechDecodingOptions&, const std::function<bool(int)>&) override
    {
        return QList<SpeechRecognizerResult>{{"en", {{0.5, 1.5, "one line"}}}};
    }
};

class TranscriptPanelTest : public WindowHarness {
protected:
    EvidenceJournal& journal() { return program->journal(); }
    // The item of that name when it is on show; none otherwise.
    QQuickItem* shown(const char* name) { return shownUnder(window->contentItem(), name); }
    // Waits until the panel (or the banner in its place) has slid fully in or out.
    bool waitForThePanel(bool in)
    {
        return waitUntil([&] {
            QQuickItem* slot = shown("transcriptSlot");
            return in ? slot && slot->property("shown").toDouble() == 1.0 : slot == nullptr;
        });
    }
    QObject* panelModel()
    {
        return shown("transcriptPanel")->parentItem()->property("model").value<QObject*>();
    }
    int rowCount() { return panelModel()->property("rows").value<QObject*>()->property("count").toInt(); }

    // Plays the clip and opens the transcript panel on it.
    void playWithPanel(const QString& clip)
    {
        player().openPaths({clip});
        ASSERT_TRUE(waitUntil([&] { return player().currentPathText() == clip; }));
        click(item("transcriptToggle"));
        ASSERT_TRUE(waitForThePanel(true));
    }
    bool waitForTheRunToEnd()
    {
        return waitUntil([&] { return !transcripts().transcribingPath(); }, 120000);
    }
};

} // namespace

TEST_F(TranscriptPanelTest, TheTransportBarButtonOpensThePanelInPlaceOfTheTagPanel)
{
    app().setShowTagPanel(true);
    click(item("transcriptToggle"));
    EXPECT_TRUE(app().showTranscriptPanel());
    EXPECT_FALSE(app().showTagPanel());
    EXPECT_EQ(item("transcriptToggle")->property("accessibleName").toString(), "Close the transcript");
    ASSERT_TRUE(waitForThePanel(true));
    ASSERT_NE(shown("transcriptPanel"), nullptr);
    EXPECT_EQ(shown("transcriptEmptyText")->property("text").toString(),
              "No transcript for this video yet. Press Transcribe above to make one.");
    EXPECT_FALSE(shown("transcribeButton")->isEnabled()); // nothing plays

    click(shown("closeTranscriptButton"));
    EXPECT_FALSE(app().showTranscriptPanel());
    ASSERT_TRUE(waitForThePanel(false));
    click(item("transcriptToggle"));
    EXPECT_TRUE(app().showTranscriptPanel());
    click(item("transcriptToggle"));
    EXPECT_FALSE(app().showTranscriptPanel());
    EXPECT_EQ(item("transcriptToggle")->property("accessibleName").toString(), "Read the transcript");
}

TEST_F(TranscriptPanelTest, WithoutAProfileTheBannerStandsInThePanelsPlace)
{
    library().setProfileOpen(false);
    app().setShowTranscriptPanel(true);
    ASSERT_TRUE(waitForThePanel(true));
    EXPECT_NE(shown("noProfileBanner"), nullptr);
    EXPECT_EQ(shown("transcriptPanel"), nullptr);
}

TEST_F(TranscriptPanelTest, WithoutTheSpeechModelTheUserIsToldWhereToGetIt)
{
    const QString clip = support.file("videos/clip.mp4");
    ASSERT_TRUE(makeClip(clip, 2));
    playWithPanel(clip);
    click(shown("transcribeButton"));
    EXPECT_FALSE(transcripts().transcribingPath());
    EXPECT_EQ(app().jobNotice(), "The speech model is not installed. Install it in Settings → AI.");
    ASSERT_TRUE(waitUntil([&] { return shown("transcriptJobNotice") != nullptr; }));
    EXPECT_EQ(shown("transcriptJobNotice")->property("text").toString(),
              "The speech model is not installed. Install it in Settings → AI.");

    // A speech folder without the model's parts is no installed model either.
    ASSERT_TRUE(QDir().mkpath(support.file("models/speech")));
    app().setJobNotice(std::nullopt);
    click(shown("transcribeButton"));
    EXPECT_FALSE(transcripts().transcribingPath());
    EXPECT_EQ(app().jobNotice(), "The speech model is not installed. Install it in Settings → AI.");
}

TEST_F(TranscriptPanelTest, ASpokenClipIsTranscribedSearchedAndPlayedFromALine)
{
    installSpeechModel(support.path());
    const QString clip = support.file("videos/spoken.mp4");
    QDir().mkpath(support.file("videos"));
    ASSERT_TRUE(makeSpokenClip(clip, {"Please call me tomorrow morning about the garden.",
                                      "The quick brown fox jumps over the lazy dog."}));
    playWithPanel(clip);
    click(shown("transcribeButton"));
    EXPECT_EQ(transcripts().transcribingPath(), clip);
    ASSERT_TRUE(waitUntil([&] { return shown("cancelTranscriptionButton") != nullptr; }));
    // A second request while one runs changes nothing.
    transcripts().startTranscription(support.file("videos/other.mp4"));
    EXPECT_EQ(transcripts().transcribingPath(), clip);
    ASSERT_TRUE(waitForTheRunToEnd());
    ASSERT_TRUE(transcripts().transcriptLines().contains(clip))
        << app().jobNotice().value_or("").toStdString();
    const int lines = transcripts().transcriptLines().value(clip);
    EXPECT_EQ(app().jobNotice(), QString("Transcribed %1 %2.").arg(lines).arg(lines == 1 ? "line" : "lines"));
    ASSERT_TRUE(waitUntil([&] { return rowCount() == lines; }));
    EXPECT_EQ(shown("transcriptStatus")->property("text").toString(),
              QString("%1 %2").arg(lines).arg(lines == 1 ? "line" : "lines"));
    EXPECT_EQ(shown("transcribeButton")->property("text").toString(),
              QString("Transcribed · %1 lines").arg(lines));

    // Search for a spoken word.
    click(shown("transcriptSearch"));
    for (char c : std::string("garden"))
        QTest::keyClick(window, c);
    ASSERT_TRUE(waitUntil([&] { return rowCount() == 1; }));
    const auto hits = *journal().store()->searchTranscripts("garden", 50);
    ASSERT_EQ(hits.size(), 1);

    // A click on the line plays from it, leaving the pause as it was.
    if (player().head()->playing())
        player().togglePlayPause();
    ASSERT_TRUE(waitUntil([&] { return !player().head()->playing(); }));
    QQuickItem* list = shown("transcriptLines");
    ASSERT_NE(list, nullptr);
    QQuickItem* row = nullptr;
    for (QQuickItem* child : list->property("contentItem").value<QQuickItem*>()->childItems())
        if (child->isVisible() && child->height() > 0)
            row = child;
    ASSERT_NE(row, nullptr);
    // Clicked at once: the list may make its rows anew while anything waits.
    click(row);
    EXPECT_NEAR(player().head()->position(), hits.first().start, 0.01);
    EXPECT_FALSE(player().head()->playing());
}

TEST_F(TranscriptPanelTest, CancelKeepsTheOldLines)
{
    installSpeechModel(support.path());
    const QString clip = support.file("videos/spoken.mp4");
    QDir().mkpath(support.file("videos"));
    ASSERT_TRUE(makeSpokenClip(clip, {"Please call me tomorrow morning about the garden."}));
    transcripts().setTranscriberFactory([](const QString& models) {
        return std::make_shared<SpeechTranscriber>(
            models, SpeechTranscriber::defaultSource,
            [](const SpeechRecognizerConfig&) { return std::make_unique<ListeningUntilStopped>(); });
    });
    TranscriptLine old{std::nullopt, clip, 1, 2, "the old line", "en", "earlier"};
    ASSERT_TRUE(journal().store()->writeTranscript({old}, clip, "en"));
    playWithPanel(clip);
    ASSERT_TRUE(waitUntil([&] { return rowCount() == 1; }));
    click(shown("transcribeButton"));
    ASSERT_TRUE(waitUntil([&] { return shown("cancelTranscriptionButton") != nullptr; }));
    click(shown("cancelTranscriptionButton"));
    ASSERT_TRUE(waitForTheRunToEnd());
    EXPECT_EQ(app().jobNotice(), "Transcribing was cancelled.");
    EXPECT_FALSE(transcripts().transcriptLines().contains(clip));
    const auto kept = *journal().store()->readTranscript(clip);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept.first().text, "the old line");
    EXPECT_FALSE(transcripts().transcribing());
    EXPECT_FALSE(transcripts().transcribeProgress());
}

// A playlist of one video starts it over at its end; a line clicked just then still plays from
// its time (the rows stay, so the click lands on the row the user aimed at).
TEST_F(TranscriptPanelTest, ALineClickedAsTheVideoStartsOverPlaysFromIt)
{
    const QString clip = support.file("videos/clip.mp4");
    ASSERT_TRUE(makeClip(clip, 4));
    TranscriptLine line{std::nullopt, clip, 1.5, 2.5, "a line", "en", "earlier"};
    ASSERT_TRUE(journal().store()->writeTranscript({line}, clip, "en"));
    playWithPanel(clip);
    ASSERT_TRUE(waitUntil([&] { return rowCount() == 1; }));
    if (player().head()->playing())
        player().togglePlayPause();
    ASSERT_TRUE(waitUntil([&] { return !player().head()->playing(); }));
    QQuickItem* row = nullptr;
    for (QQuickItem* child :
         shown("transcriptLines")->property("contentItem").value<QQuickItem*>()->childItems())
        if (child->isVisible() && child->height() > 0)
            row = child;
    ASSERT_NE(row, nullptr);

    player().playAt(0); // what the looping playlist does at the end of the video
    click(row);
    ASSERT_TRUE(waitUntil([&] { return std::abs(player().head()->position() - 1.5) < 0.01; }))
        << player().head()->position();
}

// How a run ended shows over its own video, not over the next one; the panel's title and its
// status keep their whole words at every window width.
TEST_F(TranscriptPanelTest, ARunsOutcomeShowsOnlyOverItsVideoAndTheTitleIsWhole)
{
    installSpeechModel(support.path());
    transcripts().setTranscriberFactory([](const QString& models) {
        return std::make_shared<SpeechTranscriber>(
            models, SpeechTranscriber::defaultSource,
            [](const SpeechRecognizerConfig&) { return std::make_unique<HearingOneLine>(); });
    });
    const QString first = support.file("videos/first.mp4"), second = support.file("videos/second.mp4");
    ASSERT_TRUE(makeClip(first, 3));
    ASSERT_TRUE(makeClip(second, 3));
    playWithPanel(first);
    click(shown("transcribeButton"));
    ASSERT_TRUE(waitForTheRunToEnd());
    ASSERT_TRUE(waitUntil([&] { return shown("transcriptJobNotice") != nullptr; }));
    EXPECT_EQ(shown("transcriptJobNotice")->property("text").toString(), "Transcribed 1 line.");

    player().openPaths({second});
    ASSERT_TRUE(waitUntil([&] { return player().currentPathText() == second; }));
    ASSERT_TRUE(waitUntil([&] { return shown("transcriptJobNotice") == nullptr; }));
    EXPECT_EQ(shown("transcriptEmptyText")->property("text").toString(),
              "No transcript for this video yet. Press Transcribe above to make one.");

    player().openPaths({first});
    ASSERT_TRUE(waitUntil([&] { return player().currentPathText() == first; }));
    ASSERT_TRUE(waitUntil([&] { return rowCount() == 1; }));
    // At 680 px the sidebars would leave the video too little room for any panel.
    for (const int width : {680, 1280, 1920}) {
        SCOPED_TRACE(width);
        app().setShowLibrary(width > 680);
        app().setShowPlaylist(width > 680);
        ASSERT_TRUE(resizeWindow(window, QSize(width, 720)));
        // Until the sidebars have slid in or out: the panel keeps its width.
        ASSERT_TRUE(waitUntil([&] {
            const double before = shown("transcriptPanel")->width();
            QTest::qWait(150);
            return shown("transcriptPanel")->width() == before;
        }));
        if (const QString shots = qEnvironmentVariable("BRC_SHOTS"); !shots.isEmpty())
            window->grabWindow().save(QString("%1/transcript-panel-%2.png").arg(shots).arg(width));
        for (const char* name : {"transcriptTitle", "transcriptStatus"}) {
            QQuickItem* label = shown(name);
            ASSERT_NE(label, nullptr) << name;
            EXPECT_FALSE(label->property("truncated").toBool())
                << name << " reads " << label->property("text").toString().toStdString();
        }
    }
}
