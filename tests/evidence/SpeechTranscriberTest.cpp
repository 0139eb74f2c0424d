// The speech transcriber: its checks, the options and progress it hands the recognizer, a stop
// through its flag, the segments it keeps, and PocketSphinx on spoken clips.

#include "evidence/SpeechTranscriber.h"

#include "SpeechFixtures.h"
#include "TestSupport.h"
#include "evidence/AudioExtraction.h"
#include "evidence/SpeechModel.h"

using namespace brc;
using namespace brc::test;

namespace {

// A recognizer that answers with set results and records how it was used.
struct FakeKit {
    // Counts the recognizers built, so a test can tell a reused model from a reloaded one, or from
    // one never asked for.
    int made = 0;
    // Empty until the first run; each run overwrites it, so a test reads the options of the latest
    // one.
    std::optional<SpeechDecodingOptions> options;
    // Window numbers reported in this order. With an empty list the fake never calls progress and
    // returns its answer at once.
    QList<int> windows = {0};
    // Runs before each progress report, so a stop raised here is already in place when that report
    // is made.
    std::function<void()> whileDecoding;
    std::expected<QList<SpeechRecognizerResult>, SpeechFailure> answer =
        QList<SpeechRecognizerResult>{{"en", {{0, 1, "hello"}}}};

    // The function returned here, and the recognizers it builds, refer back to this kit instead of
    // copying it. The kit must therefore outlive the transcriber, which is why the tests declare
    // it first.
    SpeechRecognizerFactory factory()
    {
        return [this](const SpeechRecognizerConfig& config) -> std::unique_ptr<SpeechRecognizer> {
            EXPECT_FALSE(config.download);
            EXPECT_TRUE(config.prewarm);
            ++made;
            return std::make_unique<Recognizer>(*this);
        };
    }

    struct Recognizer : SpeechRecognizer {
        explicit Recognizer(FakeKit& kit) : kit(kit) {}
        std::expected<QList<SpeechRecognizerResult>, SpeechFailure>
        transcribe(std::span<const float>, const SpeechDecodingOptions& options,
                   const std::function<bool(int)>& progress) override
        {
            kit.options = options;
            for (int window : kit.windows) {
                if (kit.whileDecoding)
                    kit.whileDecoding();
                // A false return from the callback is the request to stop: the remaining windows
                // are skipped and the set answer is not given.
                if (!progress(window))
                    return std::unexpected(SpeechCancelled{});
            }
            return kit.answer;
        }
        FakeKit& kit;
    };
};

const std::vector<float> someSamples(1600, 0.1f);

// Turns each outcome into one string, so success, a stop and an error can be compared the same
// way. The words in parentheses are this helper's own; the others come from the error's
// description.
std::string failureText(const std::expected<SpeechTranscription, SpeechFailure>& result)
{
    if (result)
        return "(succeeded)";
    if (std::holds_alternative<SpeechCancelled>(result.error()))
        return "(cancelled)";
    return std::get<SpeechError>(result.error()).description().toStdString();
}

} // namespace

TEST(SpeechTranscriber, ChecksComeBeforeTheModelIsLoaded)
{
    TempFolder folder;
    FakeKit kit;
    SpeechTranscriber transcriber(folder.path(), "src", kit.factory());
    // The empty sample list is refused before the factory is called, so the count below stays at
    // 0.
    EXPECT_EQ(failureText(transcriber.transcribe({}, std::nullopt, {})), "no speech was heard");
    EXPECT_EQ(kit.made, 0);

    // A path that exists but is a plain file counts as a missing model, and the error carries that
    // path.
    writeAll(folder.file("file-not-folder"), "x");
    SpeechTranscriber onAFile(folder.file("file-not-folder"), "src", kit.factory());
    EXPECT_EQ(onAFile.loadModel().error(),
              SpeechFailure(SpeechError::modelsMissing(folder.file("file-not-folder"))));

    // A factory that gives null must end in an error, and the transcriber must not count itself as
    // loaded afterwards.
    SpeechTranscriber noKit(folder.path(), "src", [](const SpeechRecognizerConfig&) { return nullptr; });
    EXPECT_EQ(failureText(noKit.transcribe(someSamples, std::nullopt, {})),
              "the speech model could not be loaded");
    EXPECT_FALSE(noKit.hasKit());
}

TEST(SpeechTranscriber, TheModelIsLoadedOnceAndUnloadedOnRequest)
{
    TempFolder folder;
    FakeKit kit;
    SpeechTranscriber transcriber(folder.path(), "src", kit.factory());
    ASSERT_TRUE(transcriber.loadModel());
    ASSERT_TRUE(transcriber.loadModel());
    EXPECT_EQ(kit.made, 1);
    transcriber.unloadModel();
    EXPECT_FALSE(transcriber.hasKit());
    // No explicit load precedes this call: transcribe loads the model itself after the unload,
    // which takes the count from 1 to 2.
    ASSERT_TRUE(transcriber.transcribe(someSamples, std::nullopt, {}));
    EXPECT_EQ(kit.made, 2);
}

TEST(SpeechTranscriber, LanguageDetectionIsOnExactlyWithoutALanguage)
{
    TempFolder folder;
    FakeKit kit;
    SpeechTranscriber transcriber(folder.path(), "src", kit.factory());
    // A given language must reach the recognizer with detection off; without one, the second run
    // must turn detection on and not keep "de" from the first.
    ASSERT_TRUE(transcriber.transcribe(someSamples, QString("de"), {}));
    EXPECT_EQ(kit.options->language, QString("de"));
    EXPECT_FALSE(kit.options->detectLanguage);
    ASSERT_TRUE(transcriber.transcribe(someSamples, std::nullopt, {}));
    EXPECT_FALSE(kit.options->language);
    EXPECT_TRUE(kit.options->detectLanguage);
}

TEST(SpeechTranscriber, ProgressReportsEachWindowAndTheFlagStopsTheRun)
{
    TempFolder folder;
    FakeKit kit;
    // Window 0 comes twice in a row but must reach the caller once, so four reports become 0, 1,
    // 2.
    kit.windows = {0, 0, 1, 2};
    SpeechTranscriber transcriber(folder.path(), "src", kit.factory());
    QList<int> seen;
    ASSERT_TRUE(transcriber.transcribe(someSamples, std::nullopt, [&](int w) { seen.append(w); }));
    EXPECT_EQ(seen, (QList<int>{0, 1, 2}));
    ASSERT_TRUE(transcriber.transcribe(someSamples, std::nullopt, {})); // no callback: still answered

    // Raised mid-decoding: the recognizer is told to stop.
    seen.clear();
    // The hook raises the flag before the first window is reported. That report must return false
    // without calling the caller's function, so the list stays empty.
    kit.whileDecoding = [&] { transcriber.cancel(); };
    EXPECT_EQ(failureText(transcriber.transcribe(someSamples, std::nullopt, [&](int w) { seen.append(w); })),
              "(cancelled)");
    EXPECT_TRUE(seen.isEmpty());
}

TEST(SpeechTranscriber, AStopThatCameWhileTheRecognizerFinishedDropsItsResults)
{
    TempFolder folder;
    FakeKit kit;
    // With no windows the fake never calls progress, so the stop cannot be taken up through that
    // callback.
    kit.windows = {};
    SpeechTranscriber transcriber(folder.path(), "src", kit.factory());
    // The lambda is called on the spot, so the flag is already up when transcribe starts, and the
    // answer itself is an ordinary result with one segment.
    kit.answer = [&]() -> std::expected<QList<SpeechRecognizerResult>, SpeechFailure> {
        transcriber.cancel(); // as the last feed was decoded
        return QList<SpeechRecognizerResult>{{"en", {{0, 1, "half"}}}};
    }();
    EXPECT_EQ(failureText(transcriber.transcribe(someSamples, std::nullopt, {})), "(cancelled)");
}

TEST(SpeechTranscriber, BlankSegmentsAreDroppedAndFailuresWorded)
{
    TempFolder folder;
    FakeKit kit;
    SpeechTranscriber transcriber(folder.path(), "src", kit.factory());
    // The first segment is only white space and goes. " hello" stays with its leading space, "bye"
    // follows from the second result, and the language is that of the first result, "en" and not
    // "fr".
    kit.answer =
        QList<SpeechRecognizerResult>{{"en", {{0, 1, " \n"}, {1, 2, " hello"}}}, {"fr", {{2, 3, "bye"}}}};
    const auto kept = transcriber.transcribe(someSamples, std::nullopt, {});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->segments, (QList<SpeechSegment>{{1, 2, " hello"}, {2, 3, "bye"}}));
    EXPECT_EQ(kept->language, "en");

    // When each segment is blank nothing is left, and that is reported as an error, not as an
    // empty transcription.
    kit.answer = QList<SpeechRecognizerResult>{{"en", {{0, 1, "  "}}}};
    EXPECT_EQ(failureText(transcriber.transcribe(someSamples, std::nullopt, {})), "no speech was heard");
    // The recognizer's own detail, "decoder exploded", must not show up in the description.
    kit.answer = std::unexpected(SpeechError::failed("decoder exploded"));
    EXPECT_EQ(failureText(transcriber.transcribe(someSamples, std::nullopt, {})), "transcription failed");
}

TEST(SpeechTranscriber, ModelPartsAreCheckedInTheFolder)
{
    TempFolder support;
    const QString folder = speechModelFolder(support.path());
    EXPECT_EQ(folder, support.file("models/speech"));
    // Nothing is installed yet, so all the parts are listed, in this fixed order.
    EXPECT_EQ(missingSpeechModelParts(folder), (QStringList{"en-us", "cmudict-en-us.dict", "en-us.lm.bin"}));
    installSpeechModel(support.path());
    EXPECT_TRUE(missingSpeechModelParts(folder).isEmpty());
    QFile::remove(QDir(folder).filePath("en-us.lm.bin"));
    EXPECT_EQ(missingSpeechModelParts(folder), QStringList{"en-us.lm.bin"});
    // No factory is passed, so the built-in one is used; a single missing part is enough to make
    // loading fail.
    SpeechTranscriber transcriber(folder, SpeechTranscriber::defaultSource);
    EXPECT_EQ(failureText(transcriber.transcribe(someSamples, std::nullopt, {})),
              "the speech model could not be loaded");
    EXPECT_EQ(QString(SpeechTranscriber::defaultSource).size(), 28);
}

TEST(SpeechTranscriber, PocketSphinxWritesDownTwoSpokenSentencesWithTheirTimes)
{
    TempFolder support;
    const QString clip = support.file("spoken.mp4");
    ASSERT_TRUE(makeSpokenClip(
        clip,
        {"Please call me tomorrow morning about the garden.", "The quick brown fox jumps over the lazy dog."},
        1.5));
    const auto samples = readAudioSamples(clip);
    ASSERT_TRUE(samples);
    SpeechTranscriber transcriber(installSpeechModel(support.path()), SpeechTranscriber::defaultSource);
    const auto result = transcriber.transcribe(*samples, std::nullopt, {});
    ASSERT_TRUE(result) << failureText(result);
    EXPECT_EQ(result->language, "en");
    // Must stop the test here if it fails: the checks below compare the first segment with the
    // last, which have to be two different ones. More than two are accepted, as a sentence may be
    // split.
    ASSERT_GE(result->segments.size(), 2);
    QString all;
    for (const SpeechSegment& segment : result->segments)
        all += segment.text + " ";
    // One word from each sentence is looked for, so other words may be misheard without failing
    // the test.
    EXPECT_TRUE(all.contains("garden")) << all.toStdString();
    EXPECT_TRUE(all.contains("lazy")) << all.toStdString();
    // The first sentence starts after its pause; the second after the first one's end.
    EXPECT_GE(result->segments.first().start, 1.0);
    EXPECT_GT(result->segments.last().start, result->segments.first().end);
    // Sample count divided by rate gives the clip's length in seconds; the last segment may run
    // past it by at most 0.1.
    EXPECT_LE(result->segments.last().end, double(samples->size()) / speechSampleRate + 0.1);
}

TEST(SpeechTranscriber, PocketSphinxHearsNothingInSilenceAndStopsWhenAsked)
{
    TempFolder support;
    const QString clip = support.file("silent.mp4");
    ASSERT_TRUE(makeSilentClip(clip, 3));
    const auto samples = readAudioSamples(clip);
    ASSERT_TRUE(samples);
    SpeechTranscriber transcriber(installSpeechModel(support.path()), SpeechTranscriber::defaultSource);
    EXPECT_EQ(failureText(transcriber.transcribe(*samples, std::nullopt, {})), "no speech was heard");

    int reports = 0;
    // The stop is raised from inside the first report, so no second one may follow. The
    // transcriber is the one that has just failed on silence, which shows it can be used again.
    const auto stopped = transcriber.transcribe(*samples, std::nullopt, [&](int) {
        ++reports;
        transcriber.cancel();
    });
    EXPECT_EQ(failureText(stopped), "(cancelled)");
    EXPECT_EQ(reports, 1);
}
