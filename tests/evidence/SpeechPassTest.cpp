// The speech pass: its refusals, its progress, a stop at any moment, a file that changes under
// it, and that nothing stored changes unless the whole new transcript is saved.

#include "evidence/SpeechPass.h"

#include "EvidenceFixtures.h"
#include "SpeechFixtures.h"

#include <QFile>
#include <utime.h>

using namespace brc;
using namespace brc::test;

namespace {

// A transcriber that answers with set segments and runs a hook while it "decodes".
class FakeTranscriber final : public SpeechTranscribing {
public:
    QList<int> windows = {0};
    std::function<void()> whileDecoding;
    std::expected<SpeechTranscription, SpeechFailure> answer =
        SpeechTranscription{{{0.5, 1.5, "new words"}, {2, 3, "more words"}}, "en"};
    int calls = 0;

    QString source() const override { return QStringLiteral("fake-source"); }
    std::expected<SpeechTranscription, SpeechFailure>
    transcribe(std::span<const float>, const std::optional<QString>&,
               const std::function<void(int)>& progress) override
    {
        ++calls;
        if (m_flag->raised())
            return std::unexpected(SpeechCancelled{});
        for (int w : windows) {
            if (whileDecoding)
                whileDecoding();
            if (m_flag->raised())
                return std::unexpected(SpeechCancelled{});
            if (progress)
                progress(w);
        }
        return answer;
    }
    void cancel() override { m_flag->raise(); }
    std::expected<void, SpeechFailure> loadModel() override { return {}; }
    std::shared_ptr<CancelFlag> cancelFlag() const override { return m_flag; }

private:
    std::shared_ptr<CancelFlag> m_flag = std::make_shared<CancelFlag>();
};

struct PassFixture {
    TempFolder support;
    std::shared_ptr<EvidenceStore> store = openStore(support.path());
    std::shared_ptr<FakeTranscriber> transcriber = std::make_shared<FakeTranscriber>();
    QList<SpeechProgress> reports;

    std::expected<SpeechPassResult, SpeechPassFailure> run(const QString& path)
    {
        return SpeechPass(transcriber, store, std::nullopt).run(path, [this](const SpeechProgress& p) {
            reports.append(p);
        });
    }
    QStringList stored(const QString& path) { return texts(*store->readTranscript(path)); }
};

std::string outcome(const std::expected<SpeechPassResult, SpeechPassFailure>& result)
{
    if (result)
        return "(succeeded)";
    if (const auto* refusal = std::get_if<SpeechPassRefusal>(&result.error()))
        return refusal->message().toStdString();
    if (const auto* error = std::get_if<SpeechError>(&result.error()))
        return "error: " + error->description().toStdString();
    return "(cancelled)";
}

// A clip of `seconds` with a steady tone (what the fake transcriber hears does not matter).
QString makeToneClip(const TempFolder& folder, const QString& name, int seconds)
{
    const QString path = folder.file(name);
    EXPECT_TRUE(runTool("ffmpeg", {"-loglevel",
                                   "error",
                                   "-y",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   QString("color=c=red:s=64x48:r=1:d=%1").arg(seconds),
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   QString("sine=f=300:r=8000:d=%1").arg(seconds),
                                   "-shortest",
                                   "-c:v",
                                   "libx264",
                                   "-preset",
                                   "ultrafast",
                                   "-pix_fmt",
                                   "yuv420p",
                                   "-c:a",
                                   "aac",
                                   path}));
    return path;
}

void touchLater(const QString& path, double seconds)
{
    const auto revision = readSourceRevision(path);
    struct utimbuf times {};
    times.actime = time_t(revision->modifiedAt + seconds);
    times.modtime = time_t(revision->modifiedAt + seconds);
    ::utime(QFile::encodeName(path).constData(), &times);
}

} // namespace

TEST(SpeechPass, ProgressTextsAndRefusalMessages)
{
    EXPECT_EQ((SpeechProgress{"Transcribing", 90, 3725, 0}.text()), "Transcribing… 1:30 / 1:02:05");
    EXPECT_EQ((SpeechProgress{"Transcribing", 59.5, 3599.5, 0}.text()), "Transcribing… 1:00 / 1:00:00");
    EXPECT_EQ((SpeechProgress{"Reading the audio", 0, 0, 0}.text()), "Reading the audio…");
    EXPECT_EQ(clockText(-3), "0:00");
    EXPECT_EQ(clockText(std::nan("")), "0:00");
    EXPECT_EQ(SpeechPassRefusal::failed("no profile is open").message(),
              "Transcribing stopped: no profile is open");
    EXPECT_EQ(SpeechPassRefusal::of(SpeechPassRefusal::Kind::modelsMissing).message(),
              "The speech model is not downloaded. Install it in Settings ▸ AI.");
}

TEST(SpeechPass, ASuccessfulRunReplacesTheTranscriptAndReportsEachStage)
{
    PassFixture f;
    const QString clip = makeToneClip(f.support, "long.mp4", 75);
    ASSERT_TRUE(f.store->writeTranscript({line(9, 10, "old line")}, clip, "en"));
    f.transcriber->windows = {0, 1, 2};
    const auto result = f.run(clip);
    ASSERT_TRUE(result) << outcome(result);
    EXPECT_EQ(result->lines, 2);
    EXPECT_EQ(result->language, "en");
    EXPECT_NEAR(result->seconds, 75, 0.5);
    const double d = result->seconds;
    EXPECT_EQ(f.reports, (QList<SpeechProgress>{{"Reading the audio", 0, d, 0},
                                                {"Transcribing", 30, d, 0},
                                                {"Transcribing", 60, d, 0},
                                                {"Transcribing", d, d, 0},
                                                {"Done", d, d, 2}}));
    EXPECT_EQ(f.stored(clip), (QStringList{"new words", "more words"}));
    const auto lines = *f.store->readTranscript(clip);
    EXPECT_EQ(lines.first().source, "fake-source");
    EXPECT_EQ(lines.first().language, "en");
}

TEST(SpeechPass, RefusalsComeBeforeAnyDecodingAndChangeNothing)
{
    PassFixture f;
    EXPECT_EQ(outcome(f.run(f.support.file("gone.mp4"))), "Transcribing stopped: the file could not be read");
    const QString quiet = f.support.file("quiet.mp4");
    ASSERT_TRUE(makeClipWithoutSound(quiet));
    ASSERT_TRUE(f.store->writeTranscript({line(1, 2, "old line")}, quiet, "en"));
    EXPECT_EQ(outcome(f.run(quiet)), "This video has no sound.");
    const QString notAVideo = f.support.file("notes.mp4");
    writeAll(notAVideo, "plain text, no sound here");
    EXPECT_EQ(outcome(f.run(notAVideo)), "This video has no sound.");
    EXPECT_EQ(f.transcriber->calls, 0);
    EXPECT_TRUE(f.reports.isEmpty());
    EXPECT_EQ(f.stored(quiet), QStringList{"old line"});
}

TEST(SpeechPass, AFileChangedOrDeletedMeanwhileKeepsItsOldLines)
{
    for (const char* change : {"rewritten", "touched", "deleted"}) {
        PassFixture f;
        const QString clip = makeToneClip(f.support, "clip.mp4", 2);
        ASSERT_TRUE(f.store->writeTranscript({line(1, 2, "old line")}, clip, "en"));
        f.transcriber->whileDecoding = [&] {
            if (std::string(change) == "rewritten")
                writeAll(clip, readAll(clip) + "x");
            else if (std::string(change) == "touched")
                touchLater(clip, 2);
            else
                QFile::remove(clip);
        };
        EXPECT_EQ(outcome(f.run(clip)),
                  "This video changed while it was being transcribed, so nothing was saved. Try again.")
            << change;
        if (std::string(change) != "deleted")
            EXPECT_EQ(f.stored(clip), QStringList{"old line"}) << change;
        else
            EXPECT_EQ(texts(*f.store->readTranscript(clip)), QStringList{"old line"});
    }
}

// A stop asked for while the audio is being read must not be lost when transcribing begins.
TEST(SpeechPass, ACancelWhileReadingTheAudioEndsTheRunAndWritesNothing)
{
    PassFixture f;
    const QString clip = makeToneClip(f.support, "clip.mp4", 2);
    ASSERT_TRUE(f.store->writeTranscript({line(1, 2, "old line")}, clip, "en"));
    // The real transcriber, over a recognizer that would hear "new words".
    struct Recognizer : SpeechRecognizer {
        std::expected<QList<SpeechRecognizerResult>, SpeechFailure>
        transcribe(std::span<const float>, const SpeechDecodingOptions&,
                   const std::function<bool(int)>&) override
        {
            return QList<SpeechRecognizerResult>{{"en", {{0.5, 1.5, "new words"}}}};
        }
    };
    auto transcriber =
        std::make_shared<SpeechTranscriber>(f.support.path(), "src", [](const SpeechRecognizerConfig&) {
            return std::make_unique<Recognizer>();
        });
    const auto result =
        SpeechPass(transcriber, f.store, std::nullopt).run(clip, [&](const SpeechProgress& progress) {
            if (progress.stage == "Reading the audio")
                transcriber->cancel();
        });
    EXPECT_EQ(outcome(result), "(cancelled)");
    EXPECT_EQ(f.stored(clip), QStringList{"old line"});
}

TEST(SpeechPass, ACancelAtAnyLaterMomentKeepsTheOldLines)
{
    PassFixture f;
    const QString clip = makeToneClip(f.support, "clip.mp4", 2);
    ASSERT_TRUE(f.store->writeTranscript({line(1, 2, "old line")}, clip, "en"));
    f.transcriber->whileDecoding = [&] { f.transcriber->cancel(); };
    EXPECT_EQ(outcome(f.run(clip)), "(cancelled)");
    EXPECT_EQ(f.stored(clip), QStringList{"old line"});
}

TEST(SpeechPass, TranscriberErrorsPassThroughAndAFailedSaveKeepsTheOldLines)
{
    PassFixture f;
    const QString clip = makeToneClip(f.support, "clip.mp4", 2);
    ASSERT_TRUE(f.store->writeTranscript({line(1, 2, "old line")}, clip, "en"));
    f.transcriber->answer = std::unexpected(SpeechError::emptyAudio());
    EXPECT_EQ(outcome(f.run(clip)), "error: no speech was heard");

    f.transcriber->answer = SpeechTranscription{{{0.5, 1.5, "new words"}, {2, 3, "refused"}}, "en"};
    runSql(f.store->file(), "CREATE TRIGGER refuse BEFORE INSERT ON transcript WHEN NEW.text = 'refused' "
                            "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    EXPECT_EQ(outcome(f.run(clip)), "Transcribing stopped: the transcript could not be saved");
    EXPECT_EQ(f.stored(clip), QStringList{"old line"});
}

TEST(SpeechPass, ASpokenClipIsTranscribedAndFoundBySearch)
{
    PassFixture f;
    const QString clip = f.support.file("spoken.mp4");
    ASSERT_TRUE(makeSpokenClip(clip, {"Please call me tomorrow morning about the garden."}));
    auto transcriber = std::make_shared<SpeechTranscriber>(installSpeechModel(f.support.path()),
                                                           SpeechTranscriber::defaultSource);
    const auto result = SpeechPass(transcriber, f.store, std::nullopt).run(clip, {});
    ASSERT_TRUE(result) << outcome(result);
    EXPECT_GE(result->lines, 1);
    const auto hits = *f.store->searchTranscripts("garden", 50);
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits.first().path, clip);
    EXPECT_EQ(hits.first().source, SpeechTranscriber::defaultSource);

    const QString silent = f.support.file("silent.mp4");
    ASSERT_TRUE(makeSilentClip(silent));
    auto again = std::make_shared<SpeechTranscriber>(installSpeechModel(f.support.path()),
                                                     SpeechTranscriber::defaultSource);
    EXPECT_EQ(outcome(SpeechPass(again, f.store, std::nullopt).run(silent, {})),
              "error: no speech was heard");
    EXPECT_TRUE(f.store->readTranscript(silent)->isEmpty());

    auto noModel =
        std::make_shared<SpeechTranscriber>(f.support.file("models/none"), SpeechTranscriber::defaultSource);
    EXPECT_EQ(outcome(SpeechPass(noModel, f.store, std::nullopt).run(clip, {})),
              "error: the speech model folder " + f.support.file("models/none").toStdString() +
                  " is missing");
    EXPECT_EQ(f.store->readTranscript(clip)->size(), result->lines);
}

TEST(SpeechPass, LinesLieWhereTheirSpeechIsWhateverTheSoundsRateAndStart)
{
    const QStringList sentences{"We spent the whole afternoon down at the beach.",
                                "The water was cold but the children swam anyway.",
                                "In the evening we drove home along the coast."};
    const struct {
        const char* name;
        const char* file;
        TimedSpeechLayout layout;
    } cases[] = {
        {"16 kHz", "16k.mp4", {16000}},
        {"22,050 Hz, espeak-ng's own rate", "22k.mp4", {22050}},
        {"44.1 kHz", "44k.mp4", {44100}},
        {"48 kHz", "48k.mp4", {48000}},
        {"sound that starts 2.5 s after the picture", "late.mp4", {22050, 2.5}},
        {"a hole in the sound's timestamps", "hole.mkv", {22050, 0, true}},
    };
    PassFixture f;
    const QString models = installSpeechModel(f.support.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString clip = f.support.file(c.file);
        const auto made = makeTimedSpeechClip(clip, sentences, c.layout);
        ASSERT_TRUE(made);
        const auto& [spans, length] = *made;
        auto transcriber = std::make_shared<SpeechTranscriber>(models, SpeechTranscriber::defaultSource);
        const auto result = SpeechPass(transcriber, f.store, std::nullopt).run(clip, {});
        ASSERT_TRUE(result) << outcome(result);
        const QList<TranscriptLine> lines = *f.store->readTranscript(clip);
        QString shown;
        for (const TranscriptLine& line : lines)
            shown += QString("%1-%2 %3\n").arg(line.start, 0, 'f', 2).arg(line.end, 0, 'f', 2).arg(line.text);
        SCOPED_TRACE(shown.toStdString());
        // Each line lies within one sentence's sound, give or take half a second; each sentence
        // has a line that starts with it; none lies past the clip's end.
        QList<bool> started(spans.size(), false);
        for (const TranscriptLine& line : lines) {
            EXPECT_LE(line.end, length);
            const auto within = std::find_if(spans.begin(), spans.end(), [&](const SpokenSpan& span) {
                return line.start >= span.start - 0.5 && line.end <= span.end + 0.5;
            });
            EXPECT_NE(within, spans.end()) << line.start << "-" << line.end;
            for (qsizetype i = 0; i < spans.size(); ++i)
                started[i] = started[i] || std::abs(line.start - spans[i].start) <= 0.5;
        }
        EXPECT_EQ(started, QList<bool>(spans.size(), true));
    }
}
