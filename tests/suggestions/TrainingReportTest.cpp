// What the training buttons report, and the examples they collect.

#include "suggestions/TrainingReport.h"

#include "TestSupport.h"

using namespace brc;

namespace {

// The 2 held-out videos and the recall of 0.5 are fixed and reappear in the expected notice lines.
TrainedHeadFit fitted(const QString& tag, std::optional<std::int64_t> videos, std::optional<double> precision)
{
    return {tag, {true, std::nullopt, videos, 2, precision, 0.5}};
}

// Passing no reason is a case of its own: the notice then says "skipped".
TrainedHeadFit notFitted(const QString& tag, std::optional<QString> reason)
{
    return {tag, {false, reason, std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
}

FrameScore frame(const QString& hash)
{
    return {1.0, 0.5, hash};
}

} // namespace

TEST(TrainingReport, NumbersInTheirShortestForm)
{
    // Whole numbers keep their ".0", and other values get just enough digits to read back as the
    // same double: 0.1 needs one, 2/3 needs sixteen.
    const std::vector<std::pair<double, QString>> cases{
        {0.75, "0.75"}, {1.0, "1.0"}, {0.0, "0.0"}, {0.1, "0.1"}, {2.0 / 3.0, "0.6666666666666666"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(shortestDecimal(value), text) << value;
}

TEST(TrainingReport, TagHeadsNotices)
{
    struct Case {
        const char* name;
        std::vector<TrainedHeadFit> fits;
        std::vector<std::pair<QString, int>> skipped;
        TrainingNotice notice;
    };
    // One fitted tag is enough for the title "Trained", even beside failures. Fits come first,
    // then the skipped tags in the order given, with the verb following the count: "3 tagged
    // videos need", "1 tagged video needs". A missing video count prints as 0 but a missing
    // precision as a dash, and the sentence about too few examples appears only when both lists
    // are empty.
    const std::vector<Case> cases{
        {"fitted and not, then skipped",
         {fitted("Beach", 9, 0.75), notFitted("Snow", "need 4+ accepted and 4+ rejected videos (have 2/1)")},
         {{"Snow", 3}, {"Beach", 1}},
         {"Trained", "✓ Beach: fitted on 9 videos, precision 0.75 and recall 0.5 on 2 held-out videos\n"
                     "– Snow: need 4+ accepted and 4+ rejected videos (have 2/1)\n"
                     "⏳ Snow: 3 tagged videos need Analyse first\n"
                     "⏳ Beach: 1 tagged video needs Analyse first"}},
        {"nothing fitted, no skipped",
         {notFitted("A", std::nullopt), notFitted("B", "too few")},
         {},
         {"Nothing fitted", "– A: skipped\n– B: too few"}},
        {"no fits at all", {}, {}, {"Nothing fitted", "No tag had enough examples."}},
        {"fitted without precision or videos",
         {fitted("Ski", std::nullopt, std::nullopt)},
         {},
         {"Trained", "✓ Ski: fitted on 0 videos, precision – and recall 0.5 on 2 held-out videos"}},
        {"only skipped", {}, {{"Dog", 1}}, {"Nothing fitted", "⏳ Dog: 1 tagged video needs Analyse first"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tagHeadsNotice(c.fits, c.skipped), c.notice) << c.name;
}

TEST(TrainingReport, SafeNsfwNotices)
{
    struct Case {
        const char* name;
        NsfwCorrectionFit fit;
        int unclassified;
        TrainingNotice notice;
    };
    // Unlike the tag notice, the reason stands without a leading dash because there is just one
    // fit to report. A count of 0 unclassified videos adds no line, and a default fit counts as
    // not fitted with no reason, which gives "skipped".
    const std::vector<Case> cases{
        {"fitted with recall",
         {true, std::nullopt, 12, 3, 1.0, 0.5},
         0,
         {"Trained Safe/NSFW boundary",
          "✓ fitted on 12 marks, precision 1.0 and recall 0.5 on 3 held-out marks"}},
        {"fitted without recall",
         {true, std::nullopt, 6, 2, 0.75, std::nullopt},
         0,
         {"Trained Safe/NSFW boundary",
          "✓ fitted on 6 marks, precision 0.75 and recall – on 2 held-out marks"}},
        {"not fitted, one unclassified",
         {false, "need 4+ Safe and 4+ NSFW marks", {}, {}, {}, {}},
         1,
         {"Nothing fitted", "need 4+ Safe and 4+ NSFW marks\n"
                            "⏳ 1 marked video not classified yet — run Classify, then Train again"}},
        {"not fitted without reason, three unclassified",
         {},
         3,
         {"Nothing fitted",
          "skipped\n⏳ 3 marked videos not classified yet — run Classify, then Train again"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nsfwBoundaryNotice(c.fit, c.unclassified), c.notice) << c.name;
}

TEST(TrainingReport, SkippedCountsLargestFirst)
{
    // The second argument names the videos that still lack analysis. Of b, c and d, Snow holds c
    // and d and gets 2, Beach holds only b and gets 1, and Ski holds none and is left out rather
    // than listed with 0.
    const std::map<QString, std::map<QString, bool>> labels{
        {"Beach", {{"a", true}, {"b", false}}},
        {"Snow", {{"a", true}, {"c", true}, {"d", false}}},
        {"Ski", {{"e", true}}},
    };
    // A tag with a yes example analysed and a no example not: its one video counts.
    EXPECT_EQ(skippedCounts(labels, {"b", "c", "d"}),
              (std::vector<std::pair<QString, int>>{{"Snow", 2}, {"Beach", 1}}));
    // With nothing missing there are no entries, so the notice gets no waiting lines.
    EXPECT_TRUE(skippedCounts(labels, {}).empty());
}

TEST(TrainingReport, SafeNsfwExamplesAreTheMarkedVideosWithFrames)
{
    // Three marked videos of which one has no frames, one unmarked video with frames.
    QHash<QString, VideoAnalysis> records;
    // Indexing creates the record, so each video has only the fields set here. The video c gets a
    // mark but no frames, and d gets frames but no mark.
    records["/v/a.mp4"].userLabel = NsfwLabel::nsfw;
    records["/v/a.mp4"].frameScores = {frame("h1"), frame("h2")};
    records["/v/b.mp4"].userLabel = NsfwLabel::safe;
    records["/v/b.mp4"].frameScores = {frame("h3")};
    records["/v/c.mp4"].userLabel = NsfwLabel::safe;
    records["/v/d.mp4"].frameScores = {frame("h4")};
    // Only a and b become examples. The video c is counted as unclassified instead of being
    // labelled, and d appears nowhere because without a mark there is nothing to learn from it.
    const NsfwExamples examples = collectNsfwExamples(records);
    EXPECT_EQ(examples.labels, (std::map<QString, bool>{{"/v/a.mp4", true}, {"/v/b.mp4", false}}));
    EXPECT_EQ(examples.frameHashes,
              (std::map<QString, QStringList>{{"/v/a.mp4", {"h1", "h2"}}, {"/v/b.mp4", {"h3"}}}));
    EXPECT_EQ(examples.unclassified, 1);
    // The count goes straight into the notice, which also shows the singular "1 held-out mark".
    EXPECT_EQ(nsfwBoundaryNotice({true, std::nullopt, 2, 1, 1.0, std::nullopt}, examples.unclassified).detail,
              "✓ fitted on 2 marks, precision 1.0 and recall – on 1 held-out mark\n"
              "⏳ 1 marked video not classified yet — run Classify, then Train again");
}
