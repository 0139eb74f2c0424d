/*
 * Checks the functions that turn a tagging plan, the set of ticked rules and a phase into what the
 * sheet says: its rows, the apply button's title and state, the status line and the line of names.
 * Each test builds a Plan or a Phase by hand, so no window opens and no video is read. The
 * expected texts are compared to the letter, so a change of wording in the model has to be made
 * here too.
 */
#include "ui/autotag/AutoTagSheetModel.h"

#include <gtest/gtest.h>

namespace brc {
namespace {

using Rule = MetadataTagger::Rule;
using Kind = MetadataTagger::Phase::Kind;
namespace Sheet = AutoTagSheet;

MetadataTagger::Phase at(Kind kind, int done = 0, int total = 0, const QString& message = {})
{
    return {kind, done, total, message};
}

// Keeps the order of the rows, so one comparison checks both which rules have a row and how they
// are sorted.
QList<Rule> rulesOf(const QList<Sheet::Row>& rows)
{
    QList<Rule> rules;
    for (const Sheet::Row& row : rows)
        rules.append(row.rule);
    return rules;
}

TEST(AutoTagSheet, beforeReadingTheFileRulesArePendingAndAnEmptyPlanShowsOnlyThem)
{
    MetadataTagger::Plan empty;
    // The third argument names the rule whose values are unfolded; nullopt leaves every row
    // folded.
    const QList<Sheet::Row> rows = Sheet::rows(empty, MetadataTagger::defaultRules(), std::nullopt);
    EXPECT_EQ(rulesOf(rows), (QList<Rule>{Rule::camera, Rule::quality, Rule::country, Rule::city}));
    for (const Sheet::Row& row : rows) {
        EXPECT_TRUE(row.pending);
        EXPECT_EQ(row.description, "reads every file — tick to check");
        EXPECT_EQ(row.badge, "");
        EXPECT_FALSE(row.canShowNames);
    }
    EXPECT_FALSE(Sheet::applyEnabled(at(Kind::done), empty, MetadataTagger::defaultRules()));
}

TEST(AutoTagSheet, rowsShowCountsBadgesAndTheOneUnfoldedList)
{
    MetadataTagger::Plan plan;
    plan.videos = 30;
    plan.readDetails = true;
    QStringList many;
    // 41 names, "Place 00" to "Place 40": one more than a names line shows.
    for (int i = 0; i < 41; ++i)
        many.append(QString("Place %1").arg(i, 2, 10, QLatin1Char('0')));
    // Hits count videos and distinct counts tags. They differ for the folder rule (30 and 25), so
    // a badge or a description that took the wrong one would fail.
    plan.hits = {{Rule::folder, 30}, {Rule::year, 1}, {Rule::city, 30}, {Rule::quality, 2}};
    plan.distinct = {{Rule::folder, 25}, {Rule::year, 1}, {Rule::city, 41}, {Rule::quality, 2}};
    plan.names = {{Rule::folder, {"A", "B", "C"}},
                  {Rule::year, {"2019"}},
                  {Rule::city, many},
                  {Rule::quality, {"1080p", "Slow-mo"}}};
    const QList<Sheet::Row> rows = Sheet::rows(plan, {Rule::year, Rule::city}, Rule::city);
    // Read file rules without values are gone; country comes before city.
    ASSERT_EQ(rulesOf(rows), (QList<Rule>{Rule::folder, Rule::year, Rule::quality, Rule::city}));
    EXPECT_EQ(rows[0].badge, "25 tags");
    EXPECT_FALSE(rows[0].badgeWarns);
    EXPECT_FALSE(rows[0].ticked);
    EXPECT_EQ(rows[1].badge, "1 tag");
    // The examples are the folder's own values, not made-up ones.
    EXPECT_EQ(rows[0].description, "the folders a video sits in — A, B · 30 videos");
    EXPECT_EQ(rows[1].description, "the capture year — 2019 · 1 videos");
    // The quality row lists its fixed choices, though the plan found only 1080p and Slow-mo.
    EXPECT_EQ(rows[2].description, "4K · 1080p · 720p · 480p · Slow-mo · 2 videos");
    EXPECT_TRUE(rows[1].ticked);
    EXPECT_EQ(rows[3].badge, "41 tags");
    EXPECT_TRUE(rows[3].badgeWarns);
    EXPECT_TRUE(rows[3].namesShown);
    // Forty names are written out, up to "Place 39", and 41 - 40 = 1 is counted.
    EXPECT_TRUE(rows[3].names.endsWith("Place 39 … +1 more"));
    EXPECT_TRUE(rows[3].names.startsWith("Place 00 · Place 01 · "));
    EXPECT_FALSE(rows[0].namesShown);
    EXPECT_EQ(rows[0].names, "");
}

TEST(AutoTagSheet, theApplyButtonReadsFilesFirstWhenATickedRuleNeedsThem)
{
    MetadataTagger::Plan plan;
    plan.videos = 3;
    EXPECT_EQ(Sheet::applyTitle({Rule::folder, Rule::year}, plan), "Apply");
    EXPECT_EQ(Sheet::applyTitle({Rule::folder, Rule::city}, plan), "Read Files & Apply");
    // Without a plan the title stays plain, even for a rule that needs the files read.
    EXPECT_EQ(Sheet::applyTitle({Rule::city}, std::nullopt), "Apply");
    plan.readDetails = true;
    EXPECT_EQ(Sheet::applyTitle({Rule::city}, plan), "Apply");

    // The button needs a plan, at least one ticked rule and a phase in which no work is running.
    EXPECT_TRUE(Sheet::applyEnabled(at(Kind::done), plan, {Rule::year}));
    EXPECT_TRUE(Sheet::applyEnabled(at(Kind::idle), plan, {Rule::year}));
    EXPECT_FALSE(Sheet::applyEnabled(at(Kind::done), plan, {}));
    EXPECT_FALSE(Sheet::applyEnabled(at(Kind::reading, 1, 3), plan, {Rule::year}));
    EXPECT_FALSE(Sheet::applyEnabled(at(Kind::dating, 1, 3), plan, {Rule::year}));
    EXPECT_FALSE(Sheet::applyEnabled(at(Kind::done), std::nullopt, {Rule::year}));
}

TEST(AutoTagSheet, statusLinesFollowThePhase)
{
    EXPECT_EQ(Sheet::statusText(at(Kind::walking, 0, 0)), "Finding videos…");
    EXPECT_EQ(Sheet::statusText(at(Kind::walking, 12, 0)), "Found 12 videos…");
    EXPECT_EQ(Sheet::statusText(at(Kind::dating, 50, 120)), "Checking 50 of 120 videos…");
    EXPECT_EQ(Sheet::statusText(at(Kind::reading, 40, 200)), "Reading metadata 40 of 200…");
    EXPECT_EQ(Sheet::statusText(at(Kind::failed, 0, 0, "the disk went away")),
              "Could not scan: the disk went away");
    EXPECT_EQ(Sheet::statusText(at(Kind::done)), "");
}

TEST(AutoTagSheet, namesBeyondFortyAreCounted)
{
    EXPECT_EQ(Sheet::namesLine({"a", "b"}), "a · b");
    // Exactly forty names is the boundary: nothing is cut off, so nothing is counted.
    QStringList forty;
    for (int i = 0; i < 40; ++i)
        forty.append("x");
    EXPECT_FALSE(Sheet::namesLine(forty).contains("more"));
}

} // namespace
} // namespace brc
