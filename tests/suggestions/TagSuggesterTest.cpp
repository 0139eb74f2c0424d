// The suggester's merging of zero-shot, trained, library and face ideas, the orientation pair and
// the ranking, on a small table and heads the tests make.

#include "suggestions/TagSuggester.h"

#include "TestSupport.h"

#include <cmath>

using namespace brc;
using Candidate = TagSuggester::Candidate;

namespace {

// Width 4: background along axis 2, "Beach" along axis 0, "Forest" along axis 1; the orientation
// pair along axes 0 and 1 as well.
PromptTable table()
{
    PromptTable t;
    t.dim = 4;
    t.rowCount = 3;
    t.matrix = {0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0};
    t.background = {0, 1};
    t.tags = {{"Beach", {1, 2}}, {"Forest", {2, 3}}};
    t.orientationTags = {{"Gay", {1, 2}}, {"Straight", {2, 3}}};
    t.constants.suggestMargin = 0.01f;
    return t;
}

// A head that answers p = sigmoid(k · x[axis] + b).
LogisticHead head(int axis, float k, float b)
{
    LogisticHead h{std::vector<float>(4, 0.f), b, 10};
    h.w[size_t(axis)] = k;
    return h;
}

TrainedHeads heads(std::map<QString, LogisticHead> tags)
{
    TrainedHeads h;
    h.slug = "siglip2_base";
    h.dim = 4;
    h.tags = std::move(tags);
    return h;
}

const std::vector<float> beachFrame{0.9f, 0.f, 0.1f, 0.f};

} // namespace

TEST(TagSuggesterTest, MergesTheSourcesByTheirRules)
{
    const PromptTable t = table();
    TagSuggester::Inputs in;
    in.table = &t;
    in.frames = {beachFrame, beachFrame};
    in.margin = 0.01f;
    // Zero-shot alone: Beach at margin 0.8.
    EXPECT_EQ(TagSuggester::suggest(in), (std::vector<Candidate>{{"Beach", 0.8, 2, "zeroshot"}}));

    // A head whose best probability is higher takes the entry over in place; an orientation head
    // never becomes an ordinary trained idea.
    in.heads = heads({{"Beach", head(0, 10, -5)}, {"Sunset", head(0, 10, -5)}, {"Gay", head(0, 20, 0)}});
    const float p = 1.f / (1.f + std::exp(-(10.f * 0.9f - 5.f)));
    const double rounded = std::round(double(p) * 10000) / 10000;
    EXPECT_EQ(TagSuggester::suggest(in),
              (std::vector<Candidate>{{"Beach", rounded, 2, "trained"}, {"Sunset", rounded, 2, "trained"}}));
    // A lower head leaves the zero-shot idea alone.
    in.heads = heads({{"Beach", head(0, 1, -1)}});
    EXPECT_EQ(TagSuggester::suggest(in).front().source, "zeroshot");

    // A named face always wins its tag; faces come in name order.
    in.heads = {};
    in.faces = {{"Beach", 0.3}, {"Anna", 0.71234}};
    const auto withFaces = TagSuggester::suggest(in);
    ASSERT_EQ(withFaces.size(), 2u);
    EXPECT_EQ(withFaces[0], (Candidate{"Anna", 0.7123, 1, "face"})); // ranked above Beach's 0.3
    EXPECT_EQ(withFaces[1], (Candidate{"Beach", 0.3, 1, "face"}));
}

TEST(TagSuggesterTest, TheOrientationPair)
{
    const PromptTable t = table();
    const std::vector<std::vector<float>> frames{{0.9f, 0.1f, 0, 0}, {0.8f, 0.2f, 0, 0}, {0.2f, 0.8f, 0, 0}};
    // Both heads tie on winning frames: nothing, and the table is not asked.
    const TrainedHeads tie = heads({{"Gay", head(0, 10, -5)}, {"Straight", head(1, 10, -5)}});
    EXPECT_FALSE(TagSuggester::resolveOrientationPair(&t, {frames[0], frames[2]}, tie, 1));
    const auto byHeads = TagSuggester::resolveOrientationPair(&t, frames, tie, 1);
    ASSERT_TRUE(byHeads);
    EXPECT_EQ(byHeads->tag, "Gay");
    EXPECT_EQ(byHeads->frames, 2);
    EXPECT_EQ(byHeads->source, "trained");
    // Without heads the table decides by its margin, and the confidence is a score difference.
    const auto byTable = TagSuggester::resolveOrientationPair(&t, frames, {}, 1);
    ASSERT_TRUE(byTable);
    EXPECT_EQ(*byTable, (Candidate{"Gay", 0.8, 2, "zeroshot"}));
    PromptTable withoutPair = t;
    withoutPair.orientationTags.pop_back();
    EXPECT_FALSE(TagSuggester::resolveOrientationPair(&withoutPair, frames, {}, 1));
}

TEST(TagSuggesterTest, RankingAgainstPriorsAndNeighboursAndTheLimit)
{
    const PromptTable t = table();
    TagSuggester::Inputs in;
    in.table = &t;
    in.frames = {{0.5f, 0.45f, 0.1f, 0}};
    in.margin = 0.01f;
    // Beach 0.4 before Forest 0.35.
    EXPECT_EQ(TagSuggester::suggest(in).front().tag, "Beach");
    in.priors.mean = {{"Beach", 0.1}};
    in.priors.frames = 39;
    EXPECT_EQ(TagSuggester::suggest(in).front().tag, "Beach");
    in.priors.frames = 40;
    const auto ranked = TagSuggester::suggest(in);
    EXPECT_EQ(ranked.front().tag, "Forest");
    EXPECT_DOUBLE_EQ(ranked[1].confidence, 0.4); // stored confidences stay
    in.neighbours.bonus = {{"Beach", 0.06}};
    EXPECT_EQ(TagSuggester::suggest(in).front().tag, "Beach");
    in.limit = 1;
    EXPECT_EQ(TagSuggester::suggest(in).size(), 1u);
    in.frames.clear();
    EXPECT_TRUE(TagSuggester::suggest(in).empty());
}

TEST(TagSuggesterTest, WithoutATableTheOtherSourcesStillSpeak)
{
    TagSuggester::Inputs in;
    in.frames = {beachFrame};
    in.heads = heads({{"Beach", head(0, 10, -5)}});
    in.prototypes = {{"Sea", {1, 0, 0, 0}}};
    in.baseline = std::vector<double>{0, 0, 1, 0};
    const auto ideas = TagSuggester::suggest(in);
    ASSERT_EQ(ideas.size(), 2u);
    EXPECT_EQ(ideas[0].source, "trained");
    EXPECT_EQ(ideas[1], (Candidate{"Sea", 0.8, 1, "library"}));
}
