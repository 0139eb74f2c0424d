// The transcriptions the panels ask for: the refusal without a speech model, and progress that
// arrives after its run ended.

#include "evidence/TranscriptsController.h"

#include "SpeechFixtures.h"
#include "TestSupport.h"

using namespace brc;
using namespace brc::test;

namespace {

// Each test drives a controller over a journal in its own temporary folder, with a profile already
// open, and collects in `told` whatever the controller says to the user. Members are built in
// declaration order, so the folder must come before the journal, and both the journal and `told`
// before the controller, whose callback writes into this object.
struct Fixture {
    TempFolder support;
    EvidenceJournal journal{support.path()};
    QStringList told;
    TranscriptsController transcripts{journal, [this](const QString& text) { told.append(text); }};
    Fixture() { journal.openProfile(QString("anna")); }
};

} // namespace

TEST(TranscriptsController, WithoutTheSpeechModelNothingStartsAndTheUserIsTold)
{
    Fixture f;
    f.transcripts.startTranscription(f.support.file("clip.mp4"));
    // Asked without waiting, so the refusal has to happen within the call itself.
    EXPECT_FALSE(f.transcripts.transcribingPath());
    EXPECT_EQ(f.told, QStringList{"The speech model is not installed. Install it in Settings → AI."});
}

TEST(TranscriptsController, ProgressOfAnEndedTranscriptionIsDropped)
{
    Fixture f;
    installSpeechModel(f.support.path());
    f.transcripts.startTranscription(f.support.file("first.mp4"));
    ASSERT_TRUE(f.transcripts.transcribingPath());
    // The number is taken while the run is going, so a report can later be filed under it.
    const quint64 first = f.transcripts.transcriptionRun();
    ASSERT_TRUE(waitUntil([&] { return !f.transcripts.transcribingPath(); }));

    f.transcripts.startTranscription(f.support.file("second.mp4"));
    ASSERT_TRUE(f.transcripts.transcribingPath());
    // The baseline for both checks below: a report under the old number must leave it alone, and
    // one under the current number must change it, which shows that reports are not simply
    // ignored.
    const QString starting = f.transcripts.transcribeProgressText();
    // A report of the first run, posted from its speech thread, arrives only now.
    f.transcripts.reportTranscribeProgress(SpeechProgress{"Transcribing", 40, 50, 7}, first);
    EXPECT_EQ(f.transcripts.transcribeProgressText(), starting);
    f.transcripts.reportTranscribeProgress(SpeechProgress{"Transcribing", 10, 50, 1},
                                           f.transcripts.transcriptionRun());
    EXPECT_NE(f.transcripts.transcribeProgressText(), starting);
    // The second run is waited out before the fixture it uses goes away.
    ASSERT_TRUE(waitUntil([&] { return !f.transcripts.transcribingPath(); }));
}
