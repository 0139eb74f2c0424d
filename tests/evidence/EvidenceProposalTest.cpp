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
    QList<FrameReading> readings;
    for (double t : times)
        readings.append({t, {{"Beach", seen.contains(t) ? 0.9 : 0.1}}});
    return readings;
}

QList<TimedEvidence> propose(const QList<FrameReading>& readings, const QString& path = "/v.mp4")
{
    return spans(readings, TimedEvidence::Capability::tags, path, "model", 0.5, 1000, "space", revision, 1,
                 1);
}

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
    const QList<FrameReading> expected{{0, {}}, {1, {{"Dog", 0.6}}}, {2, {}}, {3, {{"Dog", 0.4}}}};
    EXPECT_EQ(readings, expected);
}

TEST(EvidenceProposal, MedianSpacing)
{
    EXPECT_EQ(medianSpacing({}), 0);
    EXPECT_EQ(medianSpacing({{5, {}}}), 0);
    EXPECT_EQ(medianSpacing(readingsSeenAt({0, 1, 3, 4}, {})), 1);
    EXPECT_EQ(medianSpacing(readingsSeenAt({0, 1, 3, 7}, {})), 2);
}

TEST(EvidenceProposal, RunsBridgeOneMissedFrameAndSplitAtWiderGaps)
{
    struct Case {
        QList<double> times;
        QList<double> seen;
        QStringList expected;
    };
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
    const QList<FrameReading> readings{{0, {{"A", 0.5}}}, {1, {{"A", kNan}}}, {2, {{"A", 0.49}}}};
    const auto proposals = propose(readings);
    ASSERT_EQ(proposals.size(), 1);
    EXPECT_EQ(proposals.first().start, 0);
    EXPECT_EQ(proposals.first().end, 0);
    EXPECT_EQ(*proposals.first().confidence, 0.5);
    EXPECT_TRUE(proposals.first().reason.endsWith("highest score 0.50"));
    EXPECT_EQ(proposals.first().decision, TimedEvidence::Decision::pending);
    EXPECT_EQ(proposals.first().sourceRevision, revision);
    EXPECT_FALSE(proposals.first().id);
    EXPECT_TRUE(proposals.first().jobID.isEmpty());
    EXPECT_EQ(proposals.first().proposedAt, 1000);
}

TEST(EvidenceProposal, SpansAreOrderedByStartThenLabelAndNeedAPath)
{
    const QList<FrameReading> readings{{0, {{"Dog", 0.9}, {"Beach", 0.8}}}, {1, {{"Beach", 0.7}}}};
    EXPECT_EQ(summary(propose(readings)),
              (QStringList{"Beach 0-1: seen in 2 of 2 sampled frames here, highest score 0.80",
                           "Dog 0-0: seen in 1 of 1 sampled frames here, highest score 0.90"}));
    EXPECT_TRUE(propose(readings, "").isEmpty());
    EXPECT_TRUE(propose({}).isEmpty());
}
