// The tag panel's pure rules: the tags the panel's videos share, what typing adds, the title and
// the split of the profile's tags, and the chip rows' wrapping.

#include "ui/tagging/TagPanelRules.h"

#include "ui/tagging/ChipFlow.h"

#include <gtest/gtest.h>
#include <limits>

using namespace brc;

TEST(TagPanelRules, SharedTagsAreThoseEveryVideoCarriesSpelledAsFirstMet)
{
    struct Case {
        const char* name;
        QList<QStringList> lists;
        QStringList expected;
    };
    const Case cases[] = {
        {"no videos", {}, {}},
        {"one video: its tags sorted by code point",
         {{"beach", "Alps", "city", "Zoo"}},
         {"Alps", "beach", "city", "Zoo"}},
        {"letter case differs: first spelling wins", {{"Beach", "x"}, {"BEACH", "y"}}, {"Beach"}},
        {"a video without tags empties the result", {{"Beach"}, {}}, {}},
        {"only what all three share", {{"a", "b", "c"}, {"b", "c"}, {"C", "b", "d"}}, {"b", "c"}},
        {"a repeat within one list counts once", {{"a", "A"}, {"b"}}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sharedTagsOf(c.lists), c.expected) << c.name;
}

TEST(TagPanelRules, TypedTagsAreAddedOnceKeepingTheVideosSpelling)
{
    struct Case {
        const char* name;
        QStringList current;
        QStringList items;
        QStringList expected;
    };
    const Case cases[] = {
        {"new tags appended in order", {"Alps"}, {"Beach", "Sunset"}, {"Alps", "Beach", "Sunset"}},
        {"held in another case: not added", {"beach"}, {"Beach", "Sunset"}, {"beach", "Sunset"}},
        {"nothing typed", {"a"}, {}, {"a"}},
        {"a video without tags", {}, {"Beach"}, {"Beach"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(withTypedTags(c.current, c.items), c.expected) << c.name;
}

TEST(TagPanelRules, TitleNamesTheVideoOrCountsThePickedOnes)
{
    EXPECT_EQ(tagPanelTitle({}, 0), "Nothing to tag");
    EXPECT_EQ(tagPanelTitle({"/v/Holiday 2023.mp4"}, 0), "Holiday 2023.mp4");
    EXPECT_EQ(tagPanelTitle({"/v/playing.mp4"}, 1), "playing.mp4");
    EXPECT_EQ(tagPanelTitle({"/v/a.mp4", "/v/b.mp4", "/v/c.mp4"}, 3), "Tagging 3 videos");
}

TEST(TagPanelRules, ProfileTagsSplitIntoOwnAndOthersInTheProfilesOrder)
{
    const ProfileTagLists lists = profileTagLists({"Alps", "beach", "city"}, {"city", "Beach", "Favorite"});
    EXPECT_EQ(lists.own, QStringList({"city"}));
    // "Beach" is shared but spelled otherwise than the profile's "beach": in neither list as own.
    EXPECT_EQ(lists.others, QStringList({"Alps", "beach"}));
    EXPECT_EQ(sharedCountText(0), "0 on this video");
}

namespace {

QList<QRectF> frames(const ChipArrangement& placed)
{
    QList<QRectF> all;
    for (const auto& row : placed.rows)
        for (const ChipPlacement& entry : row)
            all.append(entry.frame);
    return all;
}

} // namespace

TEST(ChipFlowLayout, RowsFillGreedilyAndWrapWhenTheNextChipDoesNotFit)
{
    constexpr qreal unlimited = std::numeric_limits<qreal>::infinity();
    struct Case {
        const char* name;
        QList<QSizeF> sizes;
        qreal width;
        QList<QRectF> expected;
        QSizeF size;
        int rows;
    };
    const Case cases[] = {
        {"no chips", {}, 100, {}, {0, 0}, 1},
        {"one chip capped at the width", {{120, 20}}, 100, {{0, 0, 120, 20}}, {100, 20}, 1},
        {"three 40-wide chips in 100",
         {{40, 20}, {40, 20}, {40, 20}},
         100,
         {{0, 0, 40, 20}, {46, 0, 40, 20}, {0, 26, 40, 20}},
         {86, 46},
         2},
        {"a chip ending exactly at the width stays",
         {{40, 20}, {54, 20}},
         100,
         {{0, 0, 40, 20}, {46, 0, 54, 20}},
         {100, 20},
         1},
        {"an over-wide chip gets its own row",
         {{150, 20}, {30, 20}},
         100,
         {{0, 0, 150, 20}, {0, 26, 30, 20}},
         {100, 46},
         2},
        {"a zero-wide chip leaves the next first on the row",
         {{0, 20}, {30, 20}},
         100,
         {{0, 0, 0, 20}, {0, 0, 30, 20}},
         {30, 20},
         1},
        {"chips top-aligned, next row below the tallest",
         {{40, 30}, {40, 10}, {40, 20}},
         100,
         {{0, 0, 40, 30}, {46, 0, 40, 10}, {0, 36, 40, 20}},
         {86, 56},
         2},
        {"unlimited width: one row",
         {{40, 20}, {40, 25}, {40, 20}},
         unlimited,
         {{0, 0, 40, 20}, {46, 0, 40, 25}, {92, 0, 40, 20}},
         {132, 25},
         1},
    };
    for (const Case& c : cases) {
        const ChipArrangement placed = arrangeChips(c.sizes, c.width, 6);
        EXPECT_EQ(frames(placed), c.expected) << c.name;
        EXPECT_EQ(placed.size, c.size) << c.name;
        EXPECT_EQ(placed.rows.size(), c.rows) << c.name;
    }
}
