// The tag panel's pure rules: the tags the panel's videos share, what typing adds, the title and
// the split of the profile's tags, the chip rows' wrapping, and the chip lists that change row by row.

#include "ui/tagging/TagPanelRules.h"

#include "ui/tagging/ChipFlow.h"
#include "ui/tagging/ChipListModel.h"

#include <gtest/gtest.h>
#include <limits>

using namespace brc;

// Runs the tag panel's rule functions and chip model against literal tables: most tests loop over
// local cases, call the code with plain values and compare the whole result. The rule functions
// take all they need as arguments, so those tests share no state and their cases can stand in any
// order. The chip model tests depend on order: a model is filled, then held, then given further
// lists, then released and filled again. Checks inside the loops do not stop the test, so one
// failing case leaves the others running.
TEST(TagPanelRules, SharedTagsAreThoseEveryVideoCarriesSpelledAsFirstMet)
{
    struct Case {
        const char* name;
        QList<QStringList> lists;
        QStringList expected;
    };
    // Tags match without regard to letter case, and the first list supplies the spelling: "c"
    // meets "C" in the third list and comes out as "c". The expected order ignores case too, with
    // "beach" before "Zoo". Presence is counted per list, not per occurrence: with {"a", "A"} and
    // {"b"}, counting occurrences would give "a" two hits for two lists and wrongly let it
    // through.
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
    // Typed tags go after the current ones without re-sorting. "Beach" typed onto a video that
    // holds "beach" is skipped, so the video keeps its own spelling and only "Sunset" is appended.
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
    // With a single path the title is the file name, folder dropped and extension kept, whether
    // the count passed is 0 or 1.
    EXPECT_EQ(tagPanelTitle({"/v/Holiday 2023.mp4"}, 0), "Holiday 2023.mp4");
    EXPECT_EQ(tagPanelTitle({"/v/playing.mp4"}, 1), "playing.mp4");
    EXPECT_EQ(tagPanelTitle({"/v/a.mp4", "/v/b.mp4", "/v/c.mp4"}, 3), "Tagging 3 videos");
}

TEST(TagPanelRules, ProfileTagsSplitIntoOwnAndOthersInTheProfilesOrder)
{
    // The result is built by walking the profile's tags, so "Favorite", which is shared but not in
    // the profile, turns up in neither list. The match is exact: "city" equals "city" and becomes
    // own.
    const ProfileTagLists lists = profileTagLists({"Alps", "beach", "city"}, {"city", "Beach", "Favorite"});
    EXPECT_EQ(lists.own, QStringList({"city"}));
    // "Beach" is shared but spelled otherwise than the profile's "beach": in neither list as own.
    EXPECT_EQ(lists.others, QStringList({"Alps", "beach"}));
    // Zero still gives a text, and without a second argument there is no part about rejected tags.
    EXPECT_EQ(sharedCountText(0), "0 on this video");
}

TEST(TagPanelRules, ShownChipsStopAtTheLimitOwnTagsFirst)
{
    struct Case {
        QStringList own, others;
        qsizetype limit;
        QStringList shownOwn, shownOthers;
        qsizetype hidden;
        QString more;
    };
    // The limit is spent on own tags before others get what is left. With four own, one other and
    // limit 2, "a" and "b" use it up, no other is shown, and 5 - 2 = 3 are hidden. When nothing is
    // hidden the "more" text is empty rather than "+0 more".
    const QList<Case> cases{
        {{"a", "b"}, {"c"}, 3, {"a", "b"}, {"c"}, 0, ""},
        {{"a", "b"}, {"c", "d"}, 3, {"a", "b"}, {"c"}, 1, "+1 more"},
        {{"a", "b", "c", "d"}, {"e"}, 2, {"a", "b"}, {}, 3, "+3 more"},
        {{}, {"x", "y", "z"}, 1, {}, {"x"}, 2, "+2 more"},
    };
    for (const Case& c : cases) {
        // The third list stays empty, so the hidden count here comes from own and others alone.
        const ShownChips shown = shownChipsOf({c.own, c.others, {}}, c.limit);
        EXPECT_EQ(shown.own, c.shownOwn);
        EXPECT_EQ(shown.others, c.shownOthers);
        EXPECT_EQ(shown.hidden, c.hidden);
        EXPECT_EQ(moreChipsText(shown.hidden), c.more);
    }
}

namespace {

// Flattens the rows into one list so that a case can state its frames as literals. Row breaks are
// lost except through each frame's y, which is why the row count is checked on its own.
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
    // Infinity stands for no width limit: no chip's right edge can exceed it, so nothing wraps.
    constexpr qreal unlimited = std::numeric_limits<qreal>::infinity();
    struct Case {
        const char* name;
        QList<QSizeF> sizes;
        qreal width;
        QList<QRectF> expected;
        QSizeF size;
        int rows;
    };
    // With a gap of 6, the second 40-wide chip starts at 40 + 6 = 46 and ends at 86; a third would
    // end at 132, past 100, so it wraps to y = 20 + 6 = 26. Ending exactly on the limit still
    // fits: 46 + 54 = 100. No gap follows a zero-wide chip, so its neighbour also starts at x = 0.
    // The next row is placed below the tallest chip of the row above: 30 + 6 = 36.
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
        // The 6 is used both between chips on a row and between rows; the expected x and y values
        // all rest on it.
        const ChipArrangement placed = arrangeChips(c.sizes, c.width, 6);
        EXPECT_EQ(frames(placed), c.expected) << c.name;
        // The width reported is that of the widest row but capped at the width given: a 150-wide
        // chip in 100 keeps its own 150-wide frame while the total says 100.
        EXPECT_EQ(placed.size, c.size) << c.name;
        // An empty chip list still counts as one row, though it has no height.
        EXPECT_EQ(placed.rows.size(), c.rows) << c.name;
    }
}

// A new chip list keeps the rows it shares with the old one at both ends: a tag that moves between
// lists removes or inserts one row, and the model ends equal to the new list.
TEST(ChipListModel, OnlyTheRowsThatDifferChange)
{
    struct Case {
        QStringList before, after;
        int removed, inserted;
    };
    // A long list in which a single tag differs shows that the cost of a change follows the
    // difference and not the length: dropping index 700 of 2000 must remove one row, not rebuild
    // the rest. Zero padding keeps the texts equally long, as in "tag 0700".
    QStringList many;
    for (int i = 0; i < 2000; ++i)
        many.append(QString("tag %1").arg(i, 4, 10, QChar('0')));
    QStringList oneLess = many;
    oneLess.removeAt(700);
    // Only a shared start and a shared end are kept, with no search for moves, so swapping {"a",
    // "b"} to {"b", "a"} costs two removals and two insertions. The two ends must not claim the
    // same row: from {"a", "a"} to {"a"} the start takes the one new "a", the end may not take it
    // again, and one row goes.
    const Case cases[] = {
        {{}, {"a", "b"}, 0, 2},
        {{"a", "b"}, {}, 2, 0},
        {{"a", "b", "c"}, {"a", "c"}, 1, 0},
        {{"a", "c"}, {"a", "b", "c"}, 0, 1},
        {{"a", "b", "c"}, {"a", "x", "c"}, 1, 1},
        {{"a", "a"}, {"a"}, 1, 0},
        {{"a", "b"}, {"b", "a"}, 2, 2},
        {many, oneLess, 1, 0},
        {oneLess, many, 0, 1},
        {many, many, 0, 0},
    };
    for (const Case& c : cases) {
        ChipListModel model;
        // Filled before the signals are connected, so that the rows of the starting list are not
        // counted as insertions.
        model.setTexts(c.before);
        int removed = 0, inserted = 0;
        // The signal gives an inclusive range, hence the + 1. Adding up the ranges makes the count
        // independent of how many signals the model splits a change into.
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                         [&](const QModelIndex&, int first, int last) { removed += last - first + 1; });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                         [&](const QModelIndex&, int first, int last) { inserted += last - first + 1; });
        model.setTexts(c.after);
        EXPECT_EQ(model.texts(), c.after) << c.before.size() << " -> " << c.after.size();
        // Cutting the text at 40 characters keeps the failure message readable for the 2000-tag
        // cases.
        EXPECT_EQ(removed, c.removed) << c.before.join(",").left(40).toStdString();
        EXPECT_EQ(inserted, c.inserted) << c.after.join(",").left(40).toStdString();
        QStringList shown;
        // Reads the rows back the way a view does, so the roles are checked as well as texts().
        for (int row = 0; row < model.rowCount(); ++row)
            shown.append(model.data(model.index(row), ChipListModel::textRole).toString());
        EXPECT_EQ(shown, c.after);
    }
}

TEST(ChipListModel, WhileHeldChipsThatLeaveKeepTheirPlaceUntilReleased)
{
    struct Case {
        const char* what;
        QList<QStringList> steps; // the lists given one after another while held
        QStringList rows;         // the rows then, "-" before a gone one
        QStringList released;
    };
    // A tag that leaves while held stays as a gone row between its old neighbours, even after
    // several steps. From {"a", "c"} to {"b", "c"} the gone "a" keeps the top row and "b" comes in
    // after it, before "c". A tag that comes back takes up its gone row again instead of adding a
    // second one, so "a" is listed once and no longer marked.
    const Case cases[] = {
        {"one leaves", {{"a", "b", "c"}, {"a", "c"}}, {"a", "-b", "c"}, {"a", "c"}},
        {"two leave one after the other",
         {{"a", "b", "c", "d"}, {"a", "c", "d"}, {"a", "d"}},
         {"a", "-b", "-c", "d"},
         {"a", "d"}},
        {"the last leaves", {{"a", "b"}, {"a"}}, {"a", "-b"}, {"a"}},
        {"one comes while another leaves", {{"a", "c"}, {"b", "c"}}, {"-a", "b", "c"}, {"b", "c"}},
        {"one leaves and comes back", {{"a", "b"}, {"b"}, {"a", "b"}}, {"a", "b"}, {"a", "b"}},
    };
    for (const Case& c : cases) {
        ChipListModel model;
        // The first list goes in before the hold, so it forms the plain starting rows that later
        // steps are measured against.
        model.setTexts(c.steps.first());
        model.setHeld(true);
        for (qsizetype i = 1; i < c.steps.size(); ++i)
            model.setTexts(c.steps.at(i));
        // Rows are read through the model's roles, because gone rows must still be there for a
        // view to draw, with their text intact.
        QStringList rows;
        for (int row = 0; row < model.rowCount(); ++row)
            rows.append((model.data(model.index(row), ChipListModel::goneRole).toBool() ? "-" : "") +
                        model.data(model.index(row), ChipListModel::textRole).toString());
        EXPECT_EQ(rows, c.rows) << c.what;
        // Gone rows need to have vanished only once the hold is off and the list has been given
        // again. Which of the two calls drops them is not settled here.
        model.setHeld(false);
        model.setTexts(c.steps.last());
        EXPECT_EQ(model.texts(), c.released) << c.what;
        for (int row = 0; row < model.rowCount(); ++row)
            EXPECT_FALSE(model.data(model.index(row), ChipListModel::goneRole).toBool()) << c.what;
    }
}

// Partner lists (the tags on the videos and those off them): while held, a tag that moves from
// one to the other keeps its row where it was, in the other list's state, and takes none there.
TEST(ChipListModel, WhileHeldATagThatMovesToThePartnerListStaysInItsRow)
{
    struct Case {
        const char* what;
        QList<std::pair<QStringList, QStringList>> steps; // (own, others) one after another while held
        QStringList own, others;                          // the rows then: "-" gone, "~" moved
    };
    // A moved tag shows in one list only. When "b" goes from others to own, others keeps it as
    // "~b" between "a" and "c" and own gets no row for it. Moving back clears the mark. A tag that
    // ends up in neither list turns from moved to gone, as "-a". In the last case "a" stays behind
    // in others, while "n", which had no row anywhere, gets a normal one in own before "x".
    const Case cases[] = {
        {"a candidate is tagged", {{{}, {"a", "b", "c"}}, {{"b"}, {"a", "c"}}}, {}, {"a", "~b", "c"}},
        {"a tagged one is taken off", {{{"a", "b"}, {"c"}}, {{"b"}, {"a", "c"}}}, {"~a", "b"}, {"c"}},
        {"tagged, then taken off again",
         {{{}, {"a", "b"}}, {{"a"}, {"b"}}, {{}, {"a", "b"}}},
         {},
         {"a", "b"}},
        {"tagged, then said not", {{{}, {"a", "b"}}, {{"a"}, {"b"}}, {{}, {"b"}}}, {}, {"-a", "b"}},
        {"one tagged, another typed",
         {{{"x"}, {"a", "b"}}, {{"a", "n", "x"}, {"b"}}},
         {"n", "x"},
         {"~a", "b"}},
    };
    const auto rowsOf = [](const ChipListModel& model) {
        QStringList rows;
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex at = model.index(row);
            // Gone is asked first, so a row that reported both states would print as "-".
            rows.append(QString(model.data(at, ChipListModel::goneRole).toBool()    ? "-"
                                : model.data(at, ChipListModel::movedRole).toBool() ? "~"
                                                                                    : "") +
                        model.data(at, ChipListModel::textRole).toString());
        }
        return rows;
    };
    for (const Case& c : cases) {
        ChipListModel own, others;
        // Each list is given its partner and the partner's new texts together. That matters for
        // the first call: when own is updated, the others model still has the previous step's
        // rows, so its new content can only come from the argument.
        const auto give = [&](const std::pair<QStringList, QStringList>& step) {
            own.setTexts(step.first, others, step.second);
            others.setTexts(step.second, own, step.first);
        };
        give(c.steps.first());
        // Both lists are held before the next step, since a move touches the two of them at once.
        own.setHeld(true);
        others.setHeld(true);
        for (qsizetype i = 1; i < c.steps.size(); ++i)
            give(c.steps.at(i));
        EXPECT_EQ(rowsOf(own), c.own) << c.what;
        EXPECT_EQ(rowsOf(others), c.others) << c.what;
        // Both are released before the last step is given again; only then do moved tags leave
        // their old rows and appear in the list they now belong to, without marks.
        own.setHeld(false);
        others.setHeld(false);
        give(c.steps.last());
        EXPECT_EQ(rowsOf(own), c.steps.last().first) << c.what << ", released";
        EXPECT_EQ(rowsOf(others), c.steps.last().second) << c.what << ", released";
    }
}

TEST(TagPanelRules, SaidNotTagsAreThoseRejectedInExactlyTheProfilesSpelling)
{
    // "dog" is rejected but shared (tagged wins); "Sea" rejected as "sea" is not the profile's spelling.
    const ProfileTagLists lists =
        profileTagLists({"Alps", "beach", "dog", "Sea"}, {"dog"}, QSet<QString>{"beach", "dog", "sea"});
    // Each of the four profile tags lands in exactly one list: "dog" in own, "beach" in saidNot,
    // "Alps" and "Sea" in others. A rejected tag is therefore not offered among the others as
    // well.
    EXPECT_EQ(lists.own, QStringList({"dog"}));
    EXPECT_EQ(lists.saidNot, QStringList({"beach"}));
    EXPECT_EQ(lists.others, QStringList({"Alps", "Sea"}));
    // The rejected part is added here by the second argument, the number of rejected tags.
    EXPECT_EQ(sharedCountText(1, 1), "1 on this video \u00b7 1 rejected");
    // The flag picks between two wordings, and the count appears only in the one for false.
    EXPECT_EQ(saidNotText(true, 1), "click one to take it back");
    EXPECT_EQ(saidNotText(false, 1), "1 \u2014 the half of training that is always short");
}

TEST(TagPanelRules, SuggestionRowsTexts)
{
    const std::vector<TagSuggestion> undecided{
        {"Dog", 0.9, 4, {}}, {"beach", 0.7, 5, {}}, {"sun", 0.5, 1, {}}};
    // Tags already on the videos are left out ignoring case, so "dog" hides the suggestion "Dog".
    // The rest keep their order.
    const auto visible = visibleSuggestionsOf(undecided, {"dog"});
    // A hard stop, because the next lines index into the result and would read past its end if it
    // were shorter.
    ASSERT_EQ(visible.size(), 2u);
    EXPECT_EQ(visible[0].tag, "beach");
    EXPECT_EQ(visible[1].tag, "sun");

    // A single suggestion drops the number instead of showing "1 suggested".
    EXPECT_EQ(suggestionTitle(1), "Suggested \u2014 click to add, \u2715 to say it is not");
    EXPECT_EQ(suggestionTitle(3), "3 suggested \u2014 click to add, \u2715 to say it is not");
    // No value and zero are different states: without a value the label is the bare verb, while 0
    // is a line count and reads "0 lines".
    EXPECT_EQ(transcribeLabel(std::nullopt), "Transcribe");
    // The locale is passed in so that the grouping in "1,200" does not depend on the machine
    // running the test.
    EXPECT_EQ(transcribeLabel(1200, QLocale(QLocale::English, QLocale::UnitedStates)),
              "Transcribed \u00b7 1,200 lines");
    EXPECT_EQ(transcribeLabel(0, QLocale(QLocale::English, QLocale::UnitedStates)),
              "Transcribed \u00b7 0 lines");
    EXPECT_EQ(transcribeLabel(1, QLocale(QLocale::English, QLocale::UnitedStates)), "Transcribed \u00b7 1 line");
}

TEST(TagPanelRules, ClockTextRoundsToTheNearestSecond)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Rounding comes before the split into hours, minutes and seconds, so it carries over: 59.5
    // becomes 60 and reads "1:00", and 3599.5 becomes 3600 and switches to the form with hours.
    // 3725 is 3600 + 2 * 60 + 5, hence "1:02:05". Negative, NaN and infinite times all read
    // "0:00".
    const std::pair<double, const char*> cases[] = {
        {-1, "0:00"},        {0, "0:00"},       {59.5, "1:00"}, {75.4, "1:15"}, {3599.4, "59:59"},
        {3599.5, "1:00:00"}, {3725, "1:02:05"}, {nan, "0:00"},  {inf, "0:00"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(formatClock(seconds), text) << seconds;
}

TEST(TagPanelRules, EachSourceHasItsIconNameAndReason)
{
    struct Case {
        std::optional<QString> source;
        std::optional<qint64> framesSeen;
        const char* icon;
        const char* name;
        const char* reason;
    };
    // Source names match exactly: "Trained" with a capital is not "trained" and falls back to the
    // phrase list, as does having no source. Without a number of frames seen, the text says "5
    // frames" instead of "5 of 40 frames". The face reason uses no frame numbers at all, even when
    // they are given.
    const Case cases[] = {
        {std::nullopt, 40, "creation", "the phrase list",
         "\u201cbeach\u201d \u2014 a phrasing guess, not a detection: 5 of 40 frames scored closer to this "
         "tag's "
         "wording than to any ordinary scene (bar 0.02)"},
        {QString("zeroshot"), std::nullopt, "creation", "the phrase list",
         "\u201cbeach\u201d \u2014 a phrasing guess, not a detection: 5 frames scored closer to this tag's "
         "wording "
         "than to any ordinary scene (bar 0.02)"},
        {QString("Trained"), std::nullopt, "creation", "the phrase list",
         "\u201cbeach\u201d \u2014 a phrasing guess, not a detection: 5 frames scored closer to this tag's "
         "wording "
         "than to any ordinary scene (bar 0.02)"},
        {QString("trained"), 40, "check-decagram", "your trained head",
         "\u201cbeach\u201d \u2014 your trained head fired on 5 of 40 frames"},
        {QString("library"), 40, "bookshelf", "your own tags",
         "\u201cbeach\u201d \u2014 your own videos: 5 of 40 frames look like videos you tagged "
         "\u201cbeach\u201d"},
        {QString("face"), 40, "account-check", "a person you named",
         "\u201cbeach\u201d \u2014 a face you named appears in this video"},
    };
    for (const Case& c : cases) {
        // The 5 is the frame count that the reasons quote; the 0.5 shows up in none of them.
        const TagSuggestion suggestion{"beach", 0.5, 5, c.source};
        EXPECT_EQ(sourceIcon(c.source), c.icon) << c.reason;
        EXPECT_EQ(sourceName(c.source), c.name) << c.reason;
        EXPECT_EQ(reasonLine(suggestion, c.framesSeen), c.reason);
    }
}

TEST(TagPanelRules, WhyRowsShowWhatTheExplanationHolds)
{
    SuggestionExplanation zeroShot;
    zeroShot.tag = "beach";
    zeroShot.source = "zeroshot";
    zeroShot.confidence = 0.0412;
    // This is 0.01 stored as a float and widened to double. The row must still read "bar 0.01", so
    // the value has to be rounded for display.
    zeroShot.bar = 0.009999999776482582;
    zeroShot.winningPhrase = "a sandy beach";
    zeroShot.poolPhrase = "a room";
    // Scores fall from 0.05 by 0.01 a step, so the seventh hit is 0.05 - 0.06 = -0.01, which tests
    // the minus sign in the rest text.
    for (int i = 0; i < 7; ++i)
        zeroShot.hits.push_back({QString::number(i), 10.0 * i, 0.05 - 0.01 * i});
    EXPECT_EQ(whyRows(zeroShot), (QList<WhyRow>{{"Closest phrase", "\u201ca sandy beach\u201d"},
                                                {"Beat", "\u201ca room\u201d"},
                                                {"Margin", "0.0412  (bar 0.01)"}}));
    EXPECT_EQ(
        whyHitRows(zeroShot),
        (QList<WhyRow>{{"0:00", "+0.0500"}, {"0:10", "+0.0400"}, {"0:20", "+0.0300"}, {"0:30", "+0.0200"}}));
    // Seven hits: three more, down to the seventh, the median from index 3.
    EXPECT_EQ(whyRestText(zeroShot), "3 more, down to -0.0100  (median +0.0200)");

    SuggestionExplanation trained;
    trained.tag = "beach";
    trained.source = "trained";
    trained.framesSeen = 40;
    trained.headAgreed = 12;
    trained.learnedFrom = {"/v/a.mp4", "/v/b.mp4", "/v/c.mp4", "/v/d.mp4", "/v/e.mp4"};
    trained.hits = {{"h1", 1, 0.9}, {"h2", 2, 0.8}, {"h3", 3, 0.7}, {"h4", 4, 0.6}};
    // Five videos were learned from but the row names four, by file name only, and does not say
    // that one was left out.
    EXPECT_EQ(whyRows(trained), (QList<WhyRow>{{"Learned from", "a.mp4, b.mp4, c.mp4, d.mp4"},
                                               {"Head agreed", "12 of 40 frames"}}));
    EXPECT_EQ(whyHitRows(trained).size(), 4);
    // Four hits all fit in the rows shown, so nothing remains to sum up and the text is empty.
    EXPECT_EQ(whyRestText(trained), QString());
}

TEST(TagPanelRules, WhyFramesReadApartAndProbabilitiesCarryNoSign)
{
    // A trained head's frames: probabilities, two of them within one second, one met twice.
    SuggestionExplanation trained;
    trained.source = "trained";
    trained.hits = {{"h1", 2.4, 0.93}, {"h2", 1.6, 0.91}, {"h1", 2.4, 0.93},
                    {"h3", 7, 0.8},    {"h4", 9, 0.7},    {"h5", 11, 0.6}};
    // 2.4 and 1.6 would both round to "0:02", so all the rows switch to tenths, even those that
    // were distinct already. The rows follow the order of the hits, not of time, and the repeated
    // one is listed once.
    EXPECT_EQ(whyHitRows(trained),
              (QList<WhyRow>{
                  {"0:02.4", "0.9300"}, {"0:01.6", "0.9100"}, {"0:07.0", "0.8000"}, {"0:09.0", "0.7000"}}));
    // The repeat is dropped before the list is cut to four; otherwise it would take the third
    // place from "h3".
    EXPECT_EQ(shownHits(trained)[2].hash, "h3");
    // Counts distinct frames: five remain, four are shown, so one is left. The median is the
    // middle of 0.93, 0.91, 0.8, 0.7 and 0.6.
    EXPECT_EQ(whyRestText(trained), "1 more, down to 0.6000  (median 0.8000)");

    // Wording margins keep their sign; whole seconds while they read apart.
    SuggestionExplanation zeroShot;
    zeroShot.source = "zeroshot";
    zeroShot.hits = {{"a", 2, 0.05}, {"b", 4, -0.01}};
    EXPECT_EQ(whyHitRows(zeroShot), (QList<WhyRow>{{"0:02", "+0.0500"}, {"0:04", "-0.0100"}}));
}

TEST(TagPanelRules, WhyListsTheRecordedMomentsWhenItFoundNoFramesItself)
{
    // A look-alike explained in a later run: the pass's moments stand in for its frames.
    SuggestionExplanation library;
    library.source = "library";
    // The time listed is the last value of each span, not its start: 8.5 rounds to "0:09". The
    // span without a score is left out, and the others are ordered by score, so 0.81 comes before
    // the earlier 0.62.
    const QList<EvidenceJournal::Span> spans{
        {1, "cat", 0, 3, "", 0.62, TimedEvidence::Decision::pending, false, 2},
        {2, "cat", 5, 5, "said", std::nullopt, TimedEvidence::Decision::pending, false, 5},
        {3, "cat", 8, 9, "", 0.81, TimedEvidence::Decision::pending, false, 8.5},
    };
    EXPECT_EQ(whyHitRows(withRecordedMoments(library, spans)),
              (QList<WhyRow>{{"0:09", "0.8100"}, {"0:02", "0.6200"}}));

    // Frames the explanation found itself stay as they are; moments of a changed file are not listed.
    SuggestionExplanation trained;
    trained.source = "trained";
    trained.hits = {{"h", 4, 0.9}};
    EXPECT_EQ(withRecordedMoments(trained, spans), trained);
    QList<EvidenceJournal::Span> stale = spans;
    // Taken by reference so that the flag is set in the copied list itself; the original spans
    // stay as they were.
    for (auto& span : stale)
        span.isStale = true;
    EXPECT_TRUE(withRecordedMoments(library, stale).hits.empty());
}

TEST(TagPanelRules, PeopleShownAreTaggedOrSuggestedAndNotRejected)
{
    // The names are deliberately out of order: the result is expected sorted by name ignoring
    // case, in each person's own spelling and not that of the tag or suggestion.
    const std::vector<FacePerson> people{
        {"zoe", 3, {}}, {"Grandma", 2, QString("3fa0")}, {"bob", 1, {}}, {"Ann", 1, {}}, {"Carl", 1, {}}};
    VideoSuggestions record;
    // Carl's suggestion has no face source and he is still expected, so a suggestion of any source
    // is enough to show a person.
    record.suggestions = {
        {"Bob", 0.9, 3, QString("face")}, {"ann", 0.8, 2, QString("face")}, {"carl", 0.5, 1, {}}};
    record.verdicts = {{"ann", SuggestionVerdict::rejected}, {"carl", SuggestionVerdict::ignored}};
    const auto names = [](const std::vector<FacePerson>& shown) {
        QStringList list;
        for (const FacePerson& person : shown)
            list.append(person.name);
        return list;
    };
    // grandma is a tag in another case; bob suggested as "Bob"; ann rejected; carl only ignored.
    EXPECT_EQ(names(peopleShown(people, {"grandma", "Zoe"}, &record)),
              QStringList({"bob", "Carl", "Grandma", "zoe"}));
    // Several targets: people only through the shared tags.
    EXPECT_EQ(names(peopleShown(people, {"grandma"}, nullptr)), QStringList({"Grandma"}));
    // With neither shared tags nor a record there is no reason to show anyone; being a known
    // person is not enough.
    EXPECT_TRUE(peopleShown(people, {}, nullptr).empty());
}
