// Tag priors: the ranking switch, the mean margins over cached frames, and the per-profile file
// that is only used in the embedding space it was computed in.

#include "suggestions/TagPriors.h"

#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace brc;

namespace {

PromptTable table()
{
    PromptTable t;
    t.dim = 2;
    t.rowCount = 2;
    t.matrix = {0, 1, 1, 0}; // background along y, "Beach" along x
    t.background = {0, 1};
    t.tags = {{"Beach", {1, 2}}};
    t.orientationTags = {{"Gay", {1, 2}}};
    return t;
}

} // namespace

TEST(TagPriorsTest, TheRankingSwitch)
{
    const SettingsMap normalized{{"rank", "normalized"}};
    struct Case {
        std::optional<QString> environment;
        SettingsMap settings;
        bool on;
    };
    const std::vector<Case> cases{
        {"NORMALIZED", {}, true},        {"plain", normalized, false},     {" normalized", normalized, false},
        {QString(""), normalized, true}, {std::nullopt, normalized, true}, {std::nullopt, {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TagPriors::normalizedRankingEnabled(c.environment, c.settings), c.on)
            << c.environment.value_or("(unset)").toStdString();
}

TEST(TagPriorsTest, MeanMarginsOverCachedFramesOfTheTablesWidth)
{
    test::TempFolder support;
    const EmbeddingCache cache = EmbeddingCache::forSupport(support.path(), 2);
    cache.store("aa01", {0.6f, 0.4f}); // margin 0.2
    cache.store("aa02", {0.7f, 0.3f}); // margin 0.4
    const TagPriors priors = TagPriors::compute(table(), {"aa01", "aa02", "aa03"}, cache);
    EXPECT_EQ(priors.frames, 2);
    ASSERT_EQ(priors.mean.size(), 1u); // the orientation pair takes no part
    EXPECT_NEAR(priors.mean.at("Beach"), 0.3, 1e-6);
    const EmbeddingCache wider = EmbeddingCache::forSupport(support.path(), 3);
    wider.store("bb01", {1, 0, 0});
    EXPECT_EQ(TagPriors::compute(table(), {"bb01"}, wider).frames, 0);
}

TEST(TagPriorsTest, PriorsOfAnotherSpaceOrModelAreDiscarded)
{
    test::TempFolder support;
    TagPriors priors;
    priors.frames = 50;
    priors.mean = {{"Beach", 0.25}};
    priors.spaceDigest = QString(64, QLatin1Char('a'));
    ASSERT_FALSE(TagPriors::save(support.path(), "siglip2_base", "anna", priors));
    EXPECT_EQ(TagPriors::load(support.path(), "siglip2_base", "anna", priors.spaceDigest), priors);
    EXPECT_EQ(TagPriors::load(support.path(), "siglip2_base", "anna", QString(64, QLatin1Char('b'))).frames,
              0);
    EXPECT_EQ(TagPriors::load(support.path(), "other", "anna", priors.spaceDigest).frames, 0);
    // A file written before priors named their space does not say it belongs to this one.
    QJsonObject old = test::readObject(TagPriors::path(support.path(), "siglip2_base", "anna"));
    old.remove("space_digest");
    test::writeAll(TagPriors::path(support.path(), "siglip2_base", "anna"), QJsonDocument(old).toJson());
    EXPECT_EQ(TagPriors::load(support.path(), "siglip2_base", "anna", priors.spaceDigest).frames, 0);
    old.remove("frames");
    test::writeAll(TagPriors::path(support.path(), "siglip2_base", "anna"), QJsonDocument(old).toJson());
    EXPECT_EQ(TagPriors::load(support.path(), "siglip2_base", "anna", std::nullopt).frames, 0);
}
