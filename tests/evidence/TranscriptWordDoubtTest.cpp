// Words the recogniser doubts stay out of transcripts: the known sentences of
// data/known_sentences.txt, read by espeak-ng, are written down with and without the posterior
// cut-off, and the words kept are measured against the sentences (word error rate and the share of
// shown words that were said).

#include "BuildPaths.h"
#include "SpeechFixtures.h"
#include "TestSupport.h"
#include "evidence/AudioExtraction.h"
#include "evidence/SpeechTranscriber.h"

#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>

using namespace brc;
using namespace brc::test;

namespace {

QStringList wordsOf(const QString& text)
{
    return text.toLower()
        .remove(QRegularExpression(QStringLiteral("[^a-z' ]")))
        .split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Word-level edit distance and the number of heard words that were said (in the alignment).
std::pair<int, int> alignment(const QStringList& said, const QStringList& heard)
{
    const auto rows = size_t(said.size()) + 1, columns = size_t(heard.size()) + 1;
    std::vector<std::vector<int>> cost(rows, std::vector<int>(columns));
    for (size_t i = 0; i < rows; ++i)
        cost[i][0] = int(i);
    for (size_t j = 0; j < columns; ++j)
        cost[0][j] = int(j);
    for (size_t i = 1; i < rows; ++i)
        for (size_t j = 1; j < columns; ++j)
            cost[i][j] =
                std::min({cost[i - 1][j] + 1, cost[i][j - 1] + 1,
                          cost[i - 1][j - 1] + (said[qsizetype(i - 1)] == heard[qsizetype(j - 1)] ? 0 : 1)});
    int right = 0;
    for (size_t i = rows - 1, j = columns - 1; i > 0 && j > 0;) {
        const bool same = said[qsizetype(i - 1)] == heard[qsizetype(j - 1)];
        if (cost[i][j] == cost[i - 1][j - 1] + (same ? 0 : 1)) {
            right += same;
            --i;
            --j;
        } else if (cost[i][j] == cost[i - 1][j] + 1) {
            --i;
        } else {
            --j;
        }
    }
    return {cost[rows - 1][columns - 1], right};
}

struct Score {
    double wordErrorRate = 0;
    double shownRight = 0; // share of the shown words that were said
    double saidShown = 0;  // share of the said words that were shown
};

} // namespace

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
        int errors = 0, said = 0, shown = 0, right = 0;
        for (size_t i = 0; i < spoken.size() && recognizer; ++i) {
            const auto result = recognizer->transcribe(spoken[i], {}, {});
            EXPECT_TRUE(result);
            QString text;
            for (const auto& part : result.value_or(QList<SpeechRecognizerResult>{}))
                for (const SpeechSegment& segment : part.segments)
                    text += segment.text + QLatin1Char(' ');
            const QStringList reference = wordsOf(sentences[qsizetype(i)]);
            const QStringList heard = wordsOf(text);
            const auto [distance, matched] = alignment(reference, heard);
            errors += distance;
            said += int(reference.size());
            shown += int(heard.size());
            right += matched;
        }
        return Score{double(errors) / std::max(1, said), shown ? double(right) / shown : 1.0,
                     double(right) / std::max(1, said)};
    };
    const Score before = score(0);
    const Score after = score(keptWordPosterior);
    const auto f1 = [](const Score& s) {
        return 2 * s.shownRight * s.saidShown / (s.shownRight + s.saidShown);
    };
    std::printf("word error rate %.3f before, %.3f after; shown words said %.3f before, %.3f after; "
                "said words shown %.3f before, %.3f after\n",
                before.wordErrorRate, after.wordErrorRate, before.shownRight, after.shownRight,
                before.saidShown, after.saidShown);
    // Leaving a word out turns a wrong word into a missing one, so the error rate cannot fall by
    // it; what the cut-off buys is fewer words shown that were never said, for at most a small
    // loss in the balance of the two shares (F1).
    EXPECT_GT(after.shownRight, before.shownRight + 0.04);
    EXPECT_GT(f1(after), f1(before) - 0.01);
}
