// Explanations of a suggestion from each source, their sentences, and the neighbour tag prior, on a
// small table and frames the tests make.

#include "suggestions/SuggestionWhy.h"

#include "TestSupport.h"
#include "suggestions/LocalClassifier.h"
#include "suggestions/NeighbourTagPrior.h"

#include <cmath>

using namespace brc;

namespace {

// Width 4: background rows 0 ("a wall") along axis 2; "Beach" rows 1 ("a beach") along axis 0 and
// 2 ("sand") along axis 3; "Forest" row 3 ("a forest") along axis 1.
PromptTable table()
{
    PromptTable t;
    t.dim = 4;
    t.rowCount = 4;
    t.matrix = {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0};
    t.background = {0, 1};
    t.tags = {{"Beach", {1, 3}}, {"Forest", {3, 4}}};
    t.orientationTags = {{"Gay", {1, 2}}, {"Straight", {3, 4}}};
    t.phrases = {"a wall", "a beach", "sand", "a forest"};
    t.constants.suggestMargin = 0.05f;
    return t;
}

SuggestionWhy::Frame frame(std::vector<float> v, const char* hash, double at)
{
    return {std::move(v), QString::fromLatin1(hash), at};
}

} // namespace

TEST(SuggestionWhyTest, ZeroShotNamesThePhrasesTheBarAndTheStrongestFrames)
{
    const PromptTable t = table();
    const std::vector<SuggestionWhy::Frame> frames{
        frame({0.5f, 0.f, 0.2f, 0.f}, "h0", 0.f),  // Beach margin 0.3
        frame({0.f, 0.f, 0.3f, 0.35f}, "h1", 1.f), // Beach margin 0.05 (sand)
        frame({0.f, 0.f, 0.1f, 0.15f}, "h2", 2.f), // 0.05 again: equal, keeps frame order
        frame({0.2f, 0.6f, 0.1f, 0.f}, "h3", 3.f), // Beach margin 0.1, Forest 0.5
    };
    const auto why =
        SuggestionWhy::explain(&t, "Beach", "zeroshot", frames, {}, std::nullopt, 0.01f, std::nullopt);
    ASSERT_TRUE(why);
    EXPECT_EQ(why->source, "zeroshot");
    EXPECT_EQ(why->confidence, 0.3);
    EXPECT_EQ(why->framesSeen, 4);
    EXPECT_EQ(why->framesAgreed, 4);
    EXPECT_EQ(why->bar, double(0.01f)); // the 32-bit bar widened
    EXPECT_EQ(why->winningPhrase, "a beach");
    EXPECT_EQ(why->poolPhrase, "a wall");
    EXPECT_EQ(why->poolBest, 0.2);
    ASSERT_EQ(why->hits.size(), 4u);
    EXPECT_EQ(why->hits[0].hash, "h0");
    EXPECT_EQ(why->hits[1].hash, "h3");
    EXPECT_EQ(why->hits[2].hash, "h1");
    EXPECT_EQ(why->hits[3].hash, "h2");
    // Forest cleared the bar on one frame only, too few of four.
    ASSERT_TRUE(why->vocabulary);
    EXPECT_EQ(why->vocabulary->cleared, 1);
    EXPECT_EQ(why->vocabulary->total, 4);
    EXPECT_EQ(why->sentences(),
              "4 of 4 frames cleared the bar for \u201CBeach\u201D \u2014 a wording match, not a "
              "detection. It was the only tag above the bar here.");

    // A "trained" idea without a head is explained as a wording match; an unknown tag not at all.
    const auto noHead =
        SuggestionWhy::explain(&t, "Forest", "trained", frames, {}, std::nullopt, 0.01f, "Ann");
    ASSERT_TRUE(noHead);
    EXPECT_EQ(noHead->source, "zeroshot");
    EXPECT_EQ(noHead->person, "Ann");
    EXPECT_FALSE(
        SuggestionWhy::explain(&t, "Desert", "zeroshot", frames, {}, std::nullopt, 0.01f, std::nullopt));
    EXPECT_FALSE(
        SuggestionWhy::explain(nullptr, "Beach", "zeroshot", frames, {}, std::nullopt, 0.01f, std::nullopt));
    EXPECT_FALSE(SuggestionWhy::explain(&t, "Beach", "library", {}, {}, std::nullopt, 0.01f, std::nullopt));
}

TEST(SuggestionWhyTest, HeadsLibraryAndFacesExplainThemselves)
{
    LogisticHead head{{4.f, 0.f, 0.f, 0.f}, -2.f, 10}; // p ≥ 0.5 from x[0] ≥ 0.5
    const std::vector<SuggestionWhy::Frame> frames{
        frame({0.5f, 0, 0, 0}, "even", 0.f), // exactly 0.5 counts
        frame({1.f, 0, 0, 0}, "high", 1.f), frame({0.f, 0, 0, 0}, "low", 2.f),
        frame({1.f, 0, 0}, "narrow", 3.f), // another width: no probability
    };
    const auto trained =
        SuggestionWhy::explain(nullptr, "Beach", "trained", frames, {}, head, 0.01f, std::nullopt);
    ASSERT_TRUE(trained);
    EXPECT_EQ(trained->framesAgreed, 2);
    EXPECT_EQ(trained->headAgreed, 2);
    EXPECT_EQ(trained->bar, 0.5);
    EXPECT_EQ(trained->confidence, 0.8808);
    ASSERT_EQ(trained->hits.size(), 2u);
    EXPECT_EQ(trained->hits[0].hash, "high");
    EXPECT_EQ(trained->hits[1].margin, 0.5);
    EXPECT_EQ(trained->sentences(), "Your own trained head for \u201CBeach\u201D: 2 of 4 frames.");

    struct Case {
        const char* source;
        QStringList learnedFrom;
        std::optional<QString> person;
        const char* sentence;
    };
    for (const Case& c : {
             Case{"library", {}, std::nullopt, "Looks like your other videos for this tag."},
             Case{"library",
                  {"a", "b"},
                  std::nullopt,
                  "Learned from 2 of your videos tagged \u201C%1 Beach\u201D."},
             Case{"face", {}, std::nullopt, "The face you named \u201C%1 Beach\u201D appears in this video."},
             Case{"face", {"a"}, "Ann", "The face you named \u201CAnn\u201D appears in this video."},
         }) {
        // A tag holding "%1" stays as typed.
        const auto why = SuggestionWhy::explain(nullptr, "%1 Beach", c.source, frames, c.learnedFrom,
                                                std::nullopt, 0.01f, c.person);
        ASSERT_TRUE(why) << c.source;
        EXPECT_EQ(why->sentences(), QString::fromUtf8(c.sentence)) << c.source;
        EXPECT_EQ(why->framesAgreed, 0);
        EXPECT_TRUE(why->hits.empty());
        EXPECT_EQ(why->framesSeen, 4);
    }
}

TEST(SuggestionWhyTest, LookAlikesAndFacesShowTheFramesWhereTheyWereSeen)
{
    const std::vector<SuggestionWhy::Frame> frames{
        frame({0.f, 1.f, 0, 0}, "side", 0.f), frame({0.6f, 0.8f, 0, 0}, "near", 0.5f),
        frame({2.f, 0.2f, 0, 0}, "closest", 1.f), // the length of a vector does not count
        frame({1.f, 0, 0}, "narrow", 1.5f),       // another width: not compared
    };
    SuggestionWhy::Seen seen;
    seen.prototypes["Beach"] = {1, 0, 0, 0};
    seen.faces = {{2.0, {{"Ann", 0.8}}}, {1.0, {{"Ann", 0.7}, {"Bob", 0.9}}}, {1.0, {{"Ann", 0.75}}}};

    // The look-alike source: the one frame closest to the tagged videos' mean direction.
    const auto library = SuggestionWhy::explain(nullptr, "Beach", "library", frames, {}, std::nullopt, 0.01f,
                                                std::nullopt, seen);
    ASSERT_TRUE(library);
    ASSERT_EQ(library->hits.size(), 1u);
    EXPECT_EQ(library->hits[0].hash, "closest");
    EXPECT_EQ(library->hits[0].at, 1.0);
    EXPECT_EQ(library->hits[0].margin, LocalClassifier::round4(2 / std::sqrt(4.04)));
    EXPECT_LE(library->bar, library->hits[0].margin) << "the closest frame counts as seen";

    // The face source: every frame where the named person was found, once each, strongest first.
    const auto face =
        SuggestionWhy::explain(nullptr, "Ann", "face", frames, {}, std::nullopt, 0.01f, std::nullopt, seen);
    ASSERT_TRUE(face);
    ASSERT_EQ(face->hits.size(), 2u);
    EXPECT_EQ(face->hits[0].at, 2.0);
    EXPECT_EQ(face->hits[0].margin, 0.8);
    EXPECT_EQ(face->hits[1].at, 1.0);
    EXPECT_EQ(face->hits[1].margin, 0.75);
    EXPECT_LE(face->bar, 0.75);

    // Nothing seen of a tag or person: no frames to show.
    EXPECT_TRUE(SuggestionWhy::explain(nullptr, "Forest", "library", frames, {}, std::nullopt, 0.01f,
                                       std::nullopt, seen)
                    ->hits.empty());
    EXPECT_TRUE(SuggestionWhy::faceHits(seen.faces, "Cleo").empty());
    EXPECT_FALSE(SuggestionWhy::closestFrame(frames, {0, 0, 0, 0}));
}

TEST(NeighbourTagPriorTest, SwitchAndBonus)
{
    EXPECT_TRUE(neighbourPriorEnabled(QStringLiteral("YES"), {}));
    EXPECT_FALSE(neighbourPriorEnabled(QStringLiteral("true"), {{"neighbours", "on"}}));
    EXPECT_TRUE(neighbourPriorEnabled(std::nullopt, {{"neighbours", "1"}}));
    EXPECT_TRUE(neighbourPriorEnabled(QStringLiteral(""), {{"neighbours", "On"}}));
    EXPECT_FALSE(neighbourPriorEnabled(std::nullopt, {}));

    const NeighbourPriorOptions utc{40, 3, 21600, 0.0033, 2, QTimeZone::utc()};
    const double now = 1700000000; // 2023-11-14 22:13:20 UTC
    std::vector<std::pair<QString, double>> dates{{"/v/self", now}};
    for (int i = 0; i < 10; ++i)
        dates.emplace_back(QStringLiteral("/v/n%1").arg(i), now - 60 * (i + 1));
    dates.emplace_back("/v/far", now - 86400 * 3);
    dates.emplace_back("/v/undated", 0);
    const auto tagsOf = [](const QString& path) {
        const int n = path.right(1).toInt();
        QStringList tags;
        if (path.startsWith("/v/n") && n < 2)
            tags << "Two"
                 << "Two"; // counted once per video
        if (path.startsWith("/v/n") && n < 5)
            tags << "Five";
        return tags;
    };
    const NeighbourPrior prior = neighbourTagPrior(dates, "/v/self", now, tagsOf, utc);
    EXPECT_EQ(prior.neighbours, 10);
    EXPECT_EQ(prior.support.at("Two"), 2);
    EXPECT_NEAR(prior.bonus.at("Two"), 0.00044, 1e-12);
    EXPECT_NEAR(prior.bonus.at("Five"), 0.00165, 1e-12);

    // One candidate only; no date; another day outside the window.
    EXPECT_EQ(neighbourTagPrior({{"/v/a", now - 100}, {"/v/b", now - 86400}}, "/v/self", now, tagsOf, utc),
              NeighbourPrior{});
    EXPECT_EQ(neighbourTagPrior(dates, "/v/self", 0, tagsOf, utc), NeighbourPrior{});

    // The same calendar day counts whatever the distance; across midnight only the window does.
    const QDateTime one = QDateTime(QDate(2023, 11, 15), QTime(1, 0), QTimeZone::utc());
    const QDateTime nine = QDateTime(QDate(2023, 11, 15), QTime(21, 0), QTimeZone::utc());
    const QDateTime late = QDateTime(QDate(2023, 11, 14), QTime(22, 0), QTimeZone::utc());
    const QDateTime yesterday = QDateTime(QDate(2023, 11, 14), QTime(12, 0), QTimeZone::utc());
    const auto at = [](const QDateTime& t) { return double(t.toSecsSinceEpoch()); };
    const NeighbourPrior sameDay = neighbourTagPrior(
        {{"/v/nine", at(nine)}, {"/v/late", at(late)}, {"/v/yesterday", at(yesterday)}}, "/v/one", at(one),
        [](const QString& p) { return QStringList{p}; }, utc);
    EXPECT_EQ(sameDay.neighbours, 2);
    EXPECT_TRUE(sameDay.support.contains("/v/nine"));
    EXPECT_TRUE(sameDay.support.contains("/v/late"));

    // Equal distances keep path order when the limit cuts between them.
    NeighbourPriorOptions two = utc;
    two.limit = 2;
    const NeighbourPrior cut = neighbourTagPrior(
        {{"/v/c", now - 10}, {"/v/b", now + 10}, {"/v/a", now - 10}}, "/v/self", now,
        [](const QString& p) { return QStringList{p}; }, two);
    EXPECT_EQ(cut.neighbours, 2);
    EXPECT_TRUE(cut.support.contains("/v/a"));
    EXPECT_TRUE(cut.support.contains("/v/b"));
}
