// Evidence proposals: frame readings of a tag, the median spacing, and runs of seen frames that
// bridge one missed frame and split at a wider gap.

#include "evidence/EvidenceProposal.h"

#include <gtest/gtest.h>
#include <limits>

using namespace brc;
using namespace brc::EvidenceProposal;

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
const TimedEvidence::SourceRevision revision{10, 20};

// Readings of "Beach" at the times, seen (score 0.9) at the listed ones, 0.1 elsewhere.
QList<FrameReading> readingsSeenAt(const QList<double>& times, const QList<double>& seen)
{
    // An unseen frame still gets a reading, with a score under the bar of 0.5. With nothing seen
    // the times are all there, which is what the spacing tests rely on.
    QList<FrameReading> readings;
    for (double t : times)
        readings.append({t, {{"Beach", seen.contains(t) ? 0.9 : 0.1}}});
    return readings;
}

// Fixes everything but the readings and the path, so the cases differ only in those. The bar is
// 0.5 and the proposal time 1000, and later tests look for both in the results.
QList<TimedEvidence> propose(const QList<FrameReading>& readings, const QString& path = "/v.mp4")
{
    return spans(readings, TimedEvidence::Capability::tags, path, "model", 0.5, 1000, "space", revision, 1,
                 1);
}

// Puts label, bounds and reason into one string, so that comparing lists also checks the number
// and order of the proposals.
QStringList summary(const QList<TimedEvidence>& proposals)
{
    QStringList out;
    for (const TimedEvidence& p : proposals)
        out.append(QString("%1 %2-%3: %4").arg(p.label).arg(p.start).arg(p.end).arg(p.reason));
    return out;
}

} // namespace

TEST(EvidenceProposal, ReadingsCoverEveryFrameAndTheBestHitPerTime)
{
    const QList<FrameReading> readings =
        frameReadings("Dog", {0, 1, kNan, 2}, {{1, 0.2}, {1, 0.6}, {-1, 0.9}, {3, 0.4}, {2, kNan}});
    // The frame time that is not a number is dropped, and so is the hit at -1. Of the two hits at
    // 1 the better, 0.6, is kept. The hit at 3 adds a reading though no frame was listed there,
    // and the score that is not a number leaves frame 2 without a tag.
    const QList<FrameReading> expected{{0, {}}, {1, {{"Dog", 0.6}}}, {2, {}}, {3, {{"Dog", 0.4}}}};
    EXPECT_EQ(readings, expected);
}

TEST(EvidenceProposal, MedianSpacing)
{
    // Fewer than two readings have no gap between them, so the spacing is 0 and callers must cope
    // with that.
    EXPECT_EQ(medianSpacing({}), 0);
    EXPECT_EQ(medianSpacing({{5, {}}}), 0);
    // The gaps are 1, 2 and 1; sorted 1, 1, 2, the middle one is 1, so one missing frame does not
    // stretch the spacing.
    EXPECT_EQ(medianSpacing(readingsSeenAt({0, 1, 3, 4}, {})), 1);
    // The gaps are 1, 2 and 4, with 2 in the middle; their mean would be above 2.
    EXPECT_EQ(medianSpacing(readingsSeenAt({0, 1, 3, 7}, {})), 2);
}

TEST(EvidenceProposal, RunsBridgeOneMissedFrameAndSplitAtWiderGaps)
{
    struct Case {
        QList<double> times;
        QList<double> seen;
        QStringList expected;
    };
    // Gaps are counted in steps of the median spacing. In the first case 1 to 3 is two steps, one
    // frame missed, so the run goes on and the reason says 3 of 4. In the second, 0 to 4 is four
    // steps and splits. In the third the spacings are 2, 2, 2 and 1, median 2, so 2 to 7 is 2.5
    // steps. A lone frame has spacing 0 and must still give a span.
    const std::vector<Case> cases{
        {{0, 1, 2, 3, 4}, {0, 1, 3}, {"Beach 0-3: seen in 3 of 4 sampled frames here, highest score 0.90"}},
        {{0, 1, 2, 3, 4},
         {0, 4},
         {"Beach 0-0: seen in 1 of 1 sampled frames here, highest score 0.90",
          "Beach 4-4: seen in 1 of 1 sampled frames here, highest score 0.90"}},
        // 2.5 spacings rounds to 3 steps: two frames missed, so it splits.
        {{0, 2, 4, 6, 7},
         {0, 2, 7},
         {"Beach 0-2: seen in 2 of 2 sampled frames here, highest score 0.90",
          "Beach 7-7: seen in 1 of 1 sampled frames here, highest score 0.90"}},
        {{3}, {3}, {"Beach 3-3: seen in 1 of 1 sampled frames here, highest score 0.90"}},
        {{0, 1, 2}, {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(summary(propose(readingsSeenAt(c.times, c.seen))), c.expected);
}

TEST(EvidenceProposal, ScoresAtTheBarCountAndOthersDoNot)
{
    // Only the first score counts, being equal to the bar of 0.5. If the one that is not a number
    // or the 0.49 counted too, the span would end at 1 or 2 and not at 0.
    const QList<FrameReading> readings{{0, {{"A", 0.5}}}, {1, {{"A", kNan}}}, {2, {{"A", 0.49}}}};
    const auto proposals = propose(readings);
    ASSERT_EQ(proposals.size(), 1);
    EXPECT_EQ(proposals.first().start, 0);
    EXPECT_EQ(proposals.first().end, 0);
    EXPECT_EQ(*proposals.first().confidence, 0.5);
    EXPECT_TRUE(proposals.first().reason.endsWith("highest score 0.50"));
    EXPECT_EQ(proposals.first().decision, TimedEvidence::Decision::pending);
    EXPECT_EQ(proposals.first().sourceRevision, revision);
    // A proposal has no id yet: the store hands ids out when it saves the rows.
    EXPECT_FALSE(proposals.first().id);
    EXPECT_TRUE(proposals.first().jobID.isEmpty());
    EXPECT_EQ(proposals.first().proposedAt, 1000);
}

TEST(EvidenceProposal, SpansAreOrderedByStartThenLabelAndNeedAPath)
{
    // Dog comes first in the frame and has the higher score, but both spans start at 0, so the
    // label decides and Beach leads.
    const QList<FrameReading> readings{{0, {{"Dog", 0.9}, {"Beach", 0.8}}}, {1, {{"Beach", 0.7}}}};
    EXPECT_EQ(summary(propose(readings)),
              (QStringList{"Beach 0-1: seen in 2 of 2 sampled frames here, highest score 0.80",
                           "Dog 0-0: seen in 1 of 1 sampled frames here, highest score 0.90"}));
    // Without a path the result is an empty list, not records that would fail validation later.
    EXPECT_TRUE(propose(readings, "").isEmpty());
    EXPECT_TRUE(propose({}).isEmpty());
}

TEST(EvidenceProposal, ASpanKeepsWhereItsStrongestFrameLies)
{
    // A run from 0 to 3 whose best frame is the third: the moment to show is 2, not 0.
    const QList<FrameReading> readings{{0, {{"Beach", 0.6}}},  {1, {{"Beach", 0.7}}}, {2, {{"Beach", 0.95}}},
                                       {3, {{"Beach", 0.95}}}, {4, {{"Beach", 0.1}}}, {5, {{"Beach", 0.1}}},
                                       {6, {{"Beach", 0.1}}},  {7, {{"Beach", 0.8}}}};
    const auto proposals = propose(readings);
    // Frames 4 to 6 score 0.1, below the bar, so 3 to 7 is four steps and splits the run. Frame 7
    // forms a span of its own, with its peak at its only frame.
    ASSERT_EQ(proposals.size(), 2);
    EXPECT_EQ(proposals[0].start, 0);
    EXPECT_EQ(proposals[0].end, 3);
    EXPECT_EQ(proposals[0].peak, 2.0) << "the first of equally strong frames";
    EXPECT_EQ(proposals[1].peak, 7.0);
    for (const TimedEvidence& p : proposals)
        EXPECT_TRUE(p.validate());
}

TEST(EvidenceProposal, ATagSaidInTheTranscriptIsAMomentWhereItIsSaid)
{
    // Builds a line without an id or a language; only the times and the text matter to the search.
    const auto at = [](double start, double end, const QString& text) {
        return TranscriptLine{std::nullopt, "/v.mp4", start, end, text, {}, "speech"};
    };
    // A tag's words are found whole, in any case, wherever they stand in a line.
    const QList<TranscriptLine> lines{
        at(10, 12, "the cat sat"),      at(20, 21, "concatenate cats"), at(30, 34, "Cat and CAT"),
        at(40, 42, "a black cat here"), at(50, 52, "black  cat"),
    };
    struct Case {
        QString tag;
        QList<double> expected;
    };
    // Expected times are start + length * offset / characters. In "the cat sat" the word stands at
    // 4 of 11 in a 2 second line from 10, about 10.73. "concatenate cats" gives nothing, as
    // neither is the whole word. "black cat" also matches the text with two spaces, at offset 0,
    // so 50. A tag of blanks finds nothing.
    const std::vector<Case> cases{
        {"cat", {10 + 2 * 4.0 / 11, 30, 30 + 4 * 8.0 / 11, 40 + 2 * 8.0 / 16, 50 + 2 * 7.0 / 10}},
        {"black cat", {40 + 2 * 2.0 / 16, 50}},
        {"dog", {}},
        {"  ", {}},
    };
    for (const Case& c : cases) {
        const auto found = mentions(lines, c.tag, "/v.mp4", "transcript", 1000, revision);
        QList<double> times;
        for (const TimedEvidence& mention : found) {
            times.append(mention.start);
            // A mention is a single point in time: start, end and peak are the same.
            EXPECT_EQ(mention.end, mention.start);
            EXPECT_EQ(mention.peak, mention.start);
            EXPECT_EQ(mention.label, c.tag);
            EXPECT_EQ(mention.source, "transcript");
            // Spoken words have no score, so the confidence stays unset and is not given as 0 or
            // 1.
            EXPECT_FALSE(mention.confidence);
            EXPECT_EQ(mention.sourceRevision, revision);
            EXPECT_TRUE(mention.validate());
        }
        // This must stop the test when the counts differ, because the loop below indexes the
        // expected list by the position in the found one.
        ASSERT_EQ(times.size(), c.expected.size()) << c.tag.toStdString();
        for (qsizetype i = 0; i < times.size(); ++i)
            EXPECT_NEAR(times[i], c.expected[i], 1e-9) << c.tag.toStdString();
    }
    // The reason quotes the whole line, not just the tag, between curly quotation marks.
    EXPECT_EQ(mentions(lines, "cat", "/v.mp4", "transcript", 1000, revision).first().reason,
              "said: \u201cthe cat sat\u201d");
}
