// The analysis records: strict reading, writing without absent keys, the predicted label and the
// revision of a file.

#include "analysis/VideoAnalysis.h"

#include "TestSupport.h"

#include <QJsonDocument>
#include <cmath>
#include <limits>

using namespace brc;

namespace {

// Text that does not parse yields an empty object, not an error. A typo in a case meant to be
// rejected would therefore still be rejected, but for the wrong reason.
QJsonObject object(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

// One score fills all three score fields, so the label tests do not depend on which of them
// predictedLabel reads.
NsfwPrediction prediction(double score, double threshold = 0.5)
{
    return NsfwPrediction{
        score, score, score, 3, 1, threshold, "max-prob-v1", "siglip2-base", "falconsai-nsfw-v1", 1.7e9};
}

} // namespace

// The stored threshold has no say in the label: a score of 0.6 with a threshold of 0.8 is still
// nsfw.
TEST(VideoAnalysis, PredictedLabelCutsAtOneHalfWhateverTheThreshold)
{
    struct Case {
        AnalysisPhase phase;
        std::optional<double> score;
        double threshold;
        std::optional<NsfwLabel> expected;
    };
    // NaN compares false with 0.5 both ways, so a single comparison would quietly pick one of the
    // labels. The expected answer is no label at all.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The cut includes its lower edge: 0.5 is nsfw and 0.4999 is safe. The last three rows have a
    // high score but a phase other than done, and so no label.
    const Case cases[] = {
        {AnalysisPhase::done, 0.5, 0.5, NsfwLabel::nsfw},
        {AnalysisPhase::done, 0.4999, 0.5, NsfwLabel::safe},
        {AnalysisPhase::done, nan, 0.5, std::nullopt},
        {AnalysisPhase::done, 0.6, 0.8, NsfwLabel::nsfw},
        {AnalysisPhase::done, std::nullopt, 0.5, std::nullopt},
        {AnalysisPhase::failed, 0.9, 0.5, std::nullopt},
        {AnalysisPhase::queued, 0.9, 0.5, std::nullopt},
        {AnalysisPhase::analyzing, 0.9, 0.5, std::nullopt},
    };
    for (const Case& c : cases) {
        VideoAnalysis record;
        record.phase = c.phase;
        // Without a score the record stays done but has no prediction, which must give no label
        // either.
        if (c.score)
            record.prediction = prediction(*c.score, c.threshold);
        EXPECT_EQ(record.predictedLabel(), c.expected) << analysisPhaseRawValue(c.phase).toStdString();
    }
}

TEST(VideoAnalysis, ReadsOptionalKeysAsAbsentAndFailsOnAnyOtherGap)
{
    // These four keys are the required ones. The cases below that should be rejected start from
    // this text and spoil one thing each.
    const char* base = R"({"phase":"done","reviewed":false,"frameScores":[],"history":[]})";
    EXPECT_TRUE(VideoAnalysis::fromJson(object(base)));
    // An explicit null for an optional key reads the same as the key being absent.
    auto withNull = VideoAnalysis::fromJson(
        object(R"({"phase":"done","reviewed":false,"frameScores":[],"history":[],"userLabel":null})"));
    ASSERT_TRUE(withNull);
    EXPECT_FALSE(withNull->userLabel);

    // In order: reviewed missing, an unknown phase, frameScores missing, a string where a boolean
    // belongs, a frame score with only two of its three values, an unknown label, and a file size
    // that is not whole.
    for (const char* bad :
         {R"({"phase":"done","frameScores":[],"history":[]})",
          R"({"phase":"running","reviewed":false,"frameScores":[],"history":[]})",
          R"({"phase":"done","reviewed":false,"history":[]})",
          R"({"phase":"done","reviewed":"no","frameScores":[],"history":[]})",
          R"({"phase":"done","reviewed":false,"frameScores":[{"at":1,"score":0.5}],"history":[]})",
          R"({"phase":"done","reviewed":false,"frameScores":[],"history":[],"userLabel":"maybe"})",
          R"({"phase":"done","reviewed":false,"frameScores":[],"history":[],
                               "sourceRevision":{"size":1.5,"mtime":3}})"})
        EXPECT_FALSE(VideoAnalysis::fromJson(object(bad))) << bad;
}

TEST(VideoAnalysis, WritesNoKeyForAnAbsentValueAndReadsBackWhatItWrote)
{
    VideoAnalysis bare;
    const QJsonObject json = bare.toJson();
    EXPECT_FALSE(json.contains("prediction"));
    EXPECT_FALSE(json.contains("sourceRevision"));
    EXPECT_FALSE(json.contains("userLabel"));
    // keys() returns the names sorted, so the expected list has to be in alphabetical order.
    EXPECT_EQ(QStringList({"frameScores", "history", "phase", "reviewed"}), json.keys());

    VideoAnalysis full;
    full.phase = AnalysisPhase::done;
    full.prediction = prediction(0.73456);
    full.userLabel = NsfwLabel::nsfw;
    full.reviewed = true;
    full.frameScores = {{1.5, 0.25, "abc"}};
    full.history = {{"none", NsfwLabel::nsfw, 1.7e9, "user_correction"}};
    // The fraction of a second must survive writing and reading in full, because revisions are
    // equal only when their times are exactly the same.
    full.sourceRevision = SourceRevision{12345, 1.7e9 + 0.123456};
    EXPECT_EQ(VideoAnalysis::fromJson(full.toJson()), full);
    const VideoMark mark{NsfwLabel::safe, full.history};
    EXPECT_EQ(VideoMark::fromJson(mark.toJson()), mark);
}

// The user's label comes before the prediction, and the prediction before "none". Scores are
// written with three decimals: 0.73456 becomes 0.735 and 0.5 becomes 0.500.
TEST(VideoAnalysis, PreviousTextNamesWhatTheVideoShowedBefore)
{
    EXPECT_EQ(Correction::previousText(NsfwLabel::safe, prediction(0.9)), "user:safe");
    EXPECT_EQ(Correction::previousText(std::nullopt, prediction(0.73456)), "automatic 0.735");
    EXPECT_EQ(Correction::previousText(std::nullopt, prediction(0.5)), "automatic 0.500");
    EXPECT_EQ(Correction::previousText(std::nullopt, std::nullopt), "none");
    EXPECT_EQ(allNsfwLabels.front(), NsfwLabel::safe);
}

// matches() allows for small differences in time but not in size: 0.4 ms apart still matches, 2 ms
// apart does not, and neither does one byte more at the same time.
TEST(VideoAnalysis, RevisionsMatchWithinAMillisecondButAreEqualOnlyWhenExact)
{
    const SourceRevision a{100, 1000.0};
    EXPECT_NE(a, (SourceRevision{100, 1000.0004}));
    EXPECT_TRUE(a.matches({100, 1000.0004}));
    EXPECT_FALSE(a.matches({100, 1000.002}));
    EXPECT_FALSE(a.matches({101, 1000.0}));
}

TEST(VideoAnalysis, CurrentRevisionReadsSizeAndFractionalTime)
{
    test::TempFolder folder;
    // A missing file gives no revision at all, not one with zeros.
    EXPECT_FALSE(SourceRevision::current(folder.file("missing.mp4")));
    test::writeAll(folder.file("a.mp4"), "12345");
    QFile file(folder.file("a.mp4"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Set after the content is written, since writing would move the modification time again.
    // setFileTime needs the file to be open.
    ASSERT_TRUE(
        file.setFileTime(QDateTime::fromMSecsSinceEpoch(1700000000123), QFileDevice::FileModificationTime));
    file.close();
    const auto revision = SourceRevision::current(folder.file("a.mp4"));
    ASSERT_TRUE(revision);
    EXPECT_EQ(revision->size, 5);
    // 1700000000123 ms is 1700000000.123 s. Doubles of this size are about 2.4e-7 apart, so the
    // tolerance allows some rounding but still catches a lost millisecond.
    EXPECT_NEAR(revision->mtime, 1700000000.123, 1e-6);
}
