// Words the recogniser doubts stay out of transcripts: the known sentences of
// data/known_sentences.txt, read by espeak-ng, are written down with and without the posterior
// cut-off, and the words kept are measured against the sentences (word error rate and the share of
// shown words that were said). One recogniser hears the twelve clips in turn, as a long video is
// heard, so after the first it has settled on the voice: these figures compare cut-offs and are
// not what one short video gets (bench_speech_words measures that). A stretch of doubted words
// still keeps a line with its time.

#include "BuildPaths.h"
#include "SpeechFixtures.h"
#include "TestSupport.h"
#include "WordScore.h"
#include "evidence/AudioExtraction.h"
#include "evidence/SpeechTranscriber.h"

#include <QFile>
#include <algorithm>
#include <cstdio>

using namespace brc;
using namespace brc::test;

TEST(TranscriptWordDoubt, WordsTheRecogniserDoubtsAreLeftOut)
{
    QFile file(QStringLiteral(BRC_SOURCE_DIR "/tests/evidence/data/known_sentences.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList sentences =
        QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(sentences.size(), 10);

    TempFolder support;
    const QString models = installSpeechModel(support.path());
    std::vector<std::vector<float>> spoken;
    for (int i = 0; i < sentences.size(); ++i) {
        const QString clip = support.file(QString("s%1.mp4").arg(i));
        ASSERT_TRUE(makeSpokenClip(clip, {sentences[i]}, 0.5));
        auto samples = readAudioSamples(clip);
        ASSERT_TRUE(samples);
        spoken.push_back(std::move(*samples));
    }
    const auto score = [&](double cutoff) {
        SpeechRecognizerConfig config{models, false, true, cutoff};
        auto recognizer = pocketSphinxFactory()(config);
        EXPECT_TRUE(recognizer);
        WordScore words;
        for (size_t i = 0; i < spoken.size() && recognizer; ++i) {
            const auto result = recognizer->transcribe(spoken[i], {}, {});
            EXPECT_TRUE(result);
            QString text;
            for (const auto& part : result.value_or(QList<SpeechRecognizerResult>{}))
                for (const SpeechSegment& segment : part.segments)
                    text += segment.text + QLatin1Char(' ');
            words.add(sentences[qsizetype(i)], text);
        }
        return words;
    };
    const WordScore before = score(0);
    const WordScore after = score(keptWordPosterior);
    const auto f1 = [](const WordScore& s) {
        return 2 * s.shownRight() * s.saidShown() / (s.shownRight() + s.saidShown());
    };
    std::printf("word error rate %.3f before, %.3f after; shown words said %.3f before, %.3f after; "
                "said words shown %.3f before, %.3f after\n",
                before.wordErrorRate(), after.wordErrorRate(), before.shownRight(), after.shownRight(),
                before.saidShown(), after.saidShown());
    // Leaving a word out turns a wrong word into a missing one, so the error rate cannot fall by
    // it; what the cut-off buys is fewer words shown that were never said, for at most a small
    // loss in the balance of the two shares (F1).
    EXPECT_GT(after.shownRight(), before.shownRight() + 0.04);
    EXPECT_GT(f1(after), f1(before) - 0.01);
}

TEST(TranscriptWordDoubt, AStretchOfDoubtedWordsKeepsALineWithItsTime)
{
    const QString mark = QString::fromUtf8(doubtedWordsMark);
    const auto word = [](const char* text, int first, int last, double posterior) {
        return HeardWord{QString::fromUtf8(text), first, last, posterior, false};
    };
    const auto pause = [](int first, int last) { return HeardWord{{}, first, last, 0, true}; };
    const struct {
        const char* name;
        std::vector<HeardWord> heard;
        QList<SpeechSegment> lines;
    } cases[] = {
        {"every word doubted: one line from the first word to the last",
         {pause(0, 440), word("ship", 450, 480, 0.02), word("shape", 481, 560, 0.05),
          word("sure", 561, 719, 0.09), pause(720, 800)},
         {{4.5, 7.2, mark}}},
        {"doubted words inside a line read as one mark per run",
         {word("the", 0, 20, 0.9), word("cat", 21, 40, 0.05), word("sat", 41, 60, 0.01),
          word("on", 61, 70, 0.8), word("mat", 71, 90, 0.07)},
         {{0, 0.91, "the " + mark + " on " + mark}}},
        {"a line still ends at a pause once it holds four words, doubted ones counted",
         {word("we", 0, 10, 0.9), word("walked", 11, 40, 0.02), word("along", 41, 60, 0.03),
          word("the", 61, 70, 0.04), pause(71, 110), word("river", 111, 150, 0.9)},
         {{0, 0.71, "we " + mark}, {1.11, 1.51, "river"}}},
        {"words heard without doubt are written as before",
         {word("please", 0, 30, 0.6), word("call", 31, 50, 0.4), pause(51, 60), word("me", 61, 70, 1)},
         {{0, 0.71, "please call me"}}},
        {"silence alone gives no line", {pause(0, 500)}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<SpeechSegment> lines = speechLines(c.heard, keptWordPosterior, 100);
        ASSERT_EQ(lines.size(), c.lines.size());
        for (qsizetype i = 0; i < lines.size(); ++i) {
            EXPECT_DOUBLE_EQ(lines[i].start, c.lines[i].start);
            EXPECT_DOUBLE_EQ(lines[i].end, c.lines[i].end);
            EXPECT_EQ(lines[i].text, c.lines[i].text);
        }
    }
}
