// The playlist sidebar's rules as pure functions: columns by width, the width drag, the grid,
// the count texts, the sort choice, the chip states, the menus and the row-level changes.

#include "TestSupport.h"
#include "library/VolumeMap.h"
#include "ui/playlist/PlaylistAIRules.h"
#include "ui/playlist/PlaylistSidebar.h"

#include <QRandomGenerator>

// Texts in failure messages as text.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

using namespace brc;
namespace Rules = brc::PlaylistSidebar;

namespace {

// A menu as one line per entry: "—" for a divider, "(off)" after a disabled entry, "✓" before
// a checked one, "▸" and the entries in brackets for a submenu.
QStringList describe(const QList<Rules::MenuEntry>& menu)
{
    QStringList lines;
    for (const Rules::MenuEntry& entry : menu) {
        switch (entry.kind) {
        case Rules::MenuEntry::Kind::separator:
            lines.append("—");
            break;
        case Rules::MenuEntry::Kind::submenu:
            // Calling itself flattens a submenu into the line of its opener, joined with commas,
            // so ticked beach and unticked dog under Tags give "Tags ▸ [✓beach, dog]".
            lines.append(entry.text + " ▸ [" + describe(entry.entries).join(", ") + "]");
            break;
        case Rules::MenuEntry::Kind::item:
            // The brackets around both choices are needed because + binds tighter than ?:. The two
            // marks are independent, so an entry both checked and disabled carries both.
            lines.append((entry.checked ? "✓" : "") + entry.text + (entry.enabled ? "" : " (off)"));
            break;
        }
    }
    return lines;
}

// Applies the changes to the list as a view would see them.
QStringList apply(QStringList rows, const QList<Rules::RowChange>& changes, const QStringList& after)
{
    // Changes run in the order given, and a range counts rows as the earlier changes left them.
    // From a b c d e, removing 4 to 4 and then 1 to 2 leaves a d; the other way round, row 4 would
    // no longer exist when its turn came.
    for (const Rules::RowChange& change : changes) {
        // Both ends of a range belong to it, hence the + 1 in the removal: 1 to 2 takes two rows.
        // An insertion copies row i of the new list to place i, which is right only once all rows
        // before i already match the new list; so removals must come first and insertions run
        // upwards.
        if (change.kind == Rules::RowChange::Kind::remove)
            rows.remove(change.first, change.last - change.first + 1);
        else
            for (int i = change.first; i <= change.last; ++i)
                rows.insert(i, after[i]);
    }
    return rows;
}

} // namespace

// The name keeps room to be read at every width; the other columns drop out as the width
// shrinks, and the AI's columns and the poster take no room while they have nothing to show.
TEST(PlaylistRules, TheNameGetsItsRoomFirstAndTheOtherColumnsFollowTheWidth)
{
    // Neighbouring widths pin the points where the layout switches: 331 and 332, 393 and 394, 297
    // and 298, 499 and 500, 700 and 701. At 500 the remark comes in and pushes out the date that
    // 499 still showed. Past 700 the remark widens, to 131 at 701, but at 900 it stands at 250 and
    // not at the 330 that growth pixel for pixel would give.
    struct Case {
        double width;
        bool verdicts, posters;
        // The expected remarkWidth is 130 even in the rows where the remark is hidden.
        Rules::ColumnLayout layout; // date, size, remark, remarkWidth, verdict, poster
        // Defaulted so that the rows not sorted by size can leave it out.
        bool sortedBySize = false;
    } cases[] = {
        // No analysis records: the poster, then the date and the size.
        {260, false, true, {false, false, false, 130, false, true}},
        {320, false, true, {false, true, false, 130, false, true}},
        {331, false, true, {false, true, false, 130, false, true}},
        {332, false, true, {true, false, false, 130, false, true}},
        {393, false, true, {true, false, false, 130, false, true}},
        {394, false, true, {true, true, false, 130, false, true}},
        {900, false, true, {true, true, false, 130, false, true}},
        // Posters off: their room goes to the date and the size.
        {260, false, false, {true, false, false, 130, false, false}},
        {322, false, false, {true, true, false, 130, false, false}},
        // Sorted by size: where only one of the two fits, it is the size.
        {260, false, false, {false, true, false, 130, false, false}, true},
        {332, false, true, {false, true, false, 130, false, true}, true},
        {394, false, true, {true, true, false, 130, false, true}, true},
        // With verdicts: the chips come before the poster, the remark before the date.
        {297, true, true, {false, false, false, 130, false, true}},
        {298, true, true, {false, false, false, 130, true, false}},
        {320, true, true, {false, false, false, 130, true, false}},
        {370, true, true, {false, false, false, 130, true, true}},
        {499, true, true, {true, false, false, 130, true, true}},
        {500, true, true, {false, false, true, 130, true, true}},
        {700, true, true, {true, true, true, 130, true, true}},
        {701, true, true, {true, true, true, 131, true, true}},
        {900, true, true, {true, true, true, 250, true, true}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Rules::columnLayout(c.width, c.verdicts, c.posters, c.sortedBySize), c.layout)
            << c.width << (c.verdicts ? " with verdicts" : "") << (c.posters ? " with posters" : "")
            << (c.sortedBySize ? " sorted by size" : "");
}

// The width is the start less the translation, since a move to the left is negative, then held
// between 260 and 900. 320 with -100 gives 420; 320 with 200 would give 120 and is raised to 260;
// 320 with -700 would give 1020 and is cut to 900.
TEST(PlaylistRules, AWidthDragIsClampedAndWidensToTheLeft)
{
    struct Case {
        double start, translation, width;
    } cases[] = {{320, -100, 420}, {320, 200, 260}, {320, -700, 900}, {420, 60, 360}, {900, -1, 900}};
    for (const Case& c : cases)
        EXPECT_EQ(Rules::draggedWidth(c.start, c.translation), c.width) << c.start << " " << c.translation;
}

TEST(PlaylistRules, TheGridFitsColumnsOfAtLeastOneTile)
{
    // 293 and 294 stand on either side of the second column, and 100 shows that the count does not
    // fall to zero when the width is too small for a tile. The window tests of the grid rely on
    // the 320 case, the sidebar's default width, having two columns.
    struct Case {
        double width;
        int columns;
    } cases[] = {{260, 1}, {293, 1}, {294, 2}, {320, 2}, {436, 3}, {900, 6}, {100, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(Rules::gridColumns(c.width), c.columns) << c.width;
}

TEST(PlaylistRules, CountTextsSayHowManyShow)
{
    // The number on show comes first, the total second; when they are equal the text gives the
    // total alone.
    EXPECT_EQ(Rules::countText(12, 12), "12 videos");
    EXPECT_EQ(Rules::countText(3, 12), "3 of 12 videos");
    // Nothing on show still names the total, so an over-strict filter does not look like an empty
    // playlist.
    EXPECT_EQ(Rules::countText(0, 12), "0 of 12 videos");
    EXPECT_EQ(Rules::countText(1, 1), "1 videos");
    EXPECT_EQ(Rules::filterCountText(3, 40), "3 of 40");
}

TEST(PlaylistRules, TheSortChoiceFlipsTheCurrentOrderAndStartsANewOneInItsDirection)
{
    using S = PlaylistSort;
    // Choosing the current key flips its direction. A new key ignores the old direction and starts
    // in its own: name and folder ascending, date and size descending. So size descending followed
    // by name gives name ascending.
    struct Case {
        S current;
        bool descending;
        S chosen;
        // The last flag of the choice tells whether to sort at all; it is false just for folder
        // order chosen while already in force.
        Rules::SortChoice expected;
    } cases[] = {
        // Folder order chosen again changes nothing and does not sort.
        {S::folder, false, S::folder, {S::folder, false, false}},
        {S::name, false, S::name, {S::name, true, true}},
        {S::name, true, S::name, {S::name, false, true}},
        {S::date, true, S::date, {S::date, false, true}},
        {S::folder, false, S::name, {S::name, false, true}},
        {S::size, true, S::name, {S::name, false, true}},
        {S::name, false, S::date, {S::date, true, true}},
        {S::name, true, S::size, {S::size, true, true}},
        {S::date, true, S::folder, {S::folder, false, true}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Rules::chooseSort(c.current, c.descending, c.chosen), c.expected)
            << rawText(c.current).toStdString() << " " << c.descending << " → "
            << rawText(c.chosen).toStdString();
}

TEST(PlaylistRules, ChipsAreWantedBeforeRuledOutIgnoringCaseWithTheirHelpTexts)
{
    const QStringList wanted{"Beach", "dog"};
    // "DOG" is ruled out here while "dog" is wanted above, so the "Dog" case shows which list wins
    // when both hold the tag.
    const QStringList excluded{"snow", "DOG"};
    struct Case {
        QString tag;
        Rules::ChipState state;
        QString help;
    } cases[] = {
        {"beach", Rules::ChipState::wanted, "Showing videos tagged “beach” — click to rule it out instead"},
        {"Dog", Rules::ChipState::wanted, "Showing videos tagged “Dog” — click to rule it out instead"},
        {"Snow", Rules::ChipState::excluded, "Hiding videos tagged “Snow” — click to stop"},
        {"Cat", Rules::ChipState::neutral, "Show only videos tagged “Cat”"},
    };
    for (const Case& c : cases) {
        const Rules::ChipState state = Rules::chipState(c.tag, wanted, excluded);
        EXPECT_EQ(state, c.state) << c.tag.toStdString();
        // The help quotes the tag as the chip spells it, not as the filter lists do: "Snow" is
        // quoted although the list holds "snow".
        EXPECT_EQ(Rules::chipHelp(state, c.tag), c.help);
    }
    EXPECT_EQ(Rules::tagModeHelp(false), "Show videos carrying every ticked tag");
    EXPECT_EQ(Rules::tagModeHelp(true), "Show videos carrying at least one ticked tag");
    // The total comes first, then the number shown. With nothing left over the text is empty, so
    // no "+0" appears.
    EXPECT_EQ(Rules::moreChipsText(3, 3), "");
    EXPECT_EQ(Rules::moreChipsText(7, 3), "+4");
}

TEST(PlaylistRules, FileActionsActOnTheSelectionElseTheCurrentVideo)
{
    EXPECT_EQ(Rules::fileTargets({"/v/a.mp4", "/v/b.mp4"}, QString("/v/c.mp4")),
              QStringList({"/v/a.mp4", "/v/b.mp4"}));
    EXPECT_EQ(Rules::fileTargets({}, QString("/v/c.mp4")), QStringList({"/v/c.mp4"}));
    // With neither a selection nor a current video the result is an empty list, the input for
    // which the Files menu below turns its file actions off.
    EXPECT_EQ(Rules::fileTargets({}, std::nullopt), QStringList());
    // A row menu acts on the selection only when it holds the clicked row.
    EXPECT_EQ(Rules::rowMenuPaths({"/v/a.mp4", "/v/b.mp4"}, "/v/b.mp4"),
              QStringList({"/v/a.mp4", "/v/b.mp4"}));
    // A click outside the selection acts on the clicked row alone and leaves the selected videos
    // out of it.
    EXPECT_EQ(Rules::rowMenuPaths({"/v/a.mp4", "/v/b.mp4"}, "/v/c.mp4"), QStringList({"/v/c.mp4"}));
}

TEST(PlaylistRules, HiddenVideosAreKnownByTheirVideoKeys)
{
    // The mount table is shared state which the rules read without being handed it, so it has to
    // be in place before the first call.
    setMountTable(
        std::make_shared<FixedMountTable>(QList<MountedVolume>{{"Media", "/media/anna/Media", true}}));
    // A video on a mounted volume is keyed by the volume's name and its path within the volume, so
    // the mount point is absent from the first key. A video elsewhere is keyed by its full path.
    const QSet<QString> hidden{"Media/clips/a.mp4", "/home/anna/b.mp4"};
    EXPECT_TRUE(Rules::allHidden({"/media/anna/Media/clips/a.mp4", "/home/anna/b.mp4"}, hidden));
    EXPECT_FALSE(Rules::allHidden({"/media/anna/Media/clips/a.mp4", "/home/anna/c.mp4"}, hidden));
    // No videos count as not hidden, although a plain "all of them" check would be true for an
    // empty list.
    EXPECT_FALSE(Rules::allHidden({}, hidden));
    // An empty table takes the place of the made-up volume, so later tests in the same process do
    // not see it.
    setMountTable(std::make_shared<FixedMountTable>(QList<MountedVolume>{}));
}

TEST(PlaylistRules, TheFilesMenuCountsTheSelectionAndOffersHideOrUnhide)
{
    struct Case {
        QStringList targets;
        // Kept apart from the targets because a single target may be the playing video with
        // nothing selected: 0 selected gives "Delete…", 1 selected gives "Delete 1…". With no
        // targets at all, moving, deleting and hiding are off while the searches stay on.
        int selected;
        bool hidden;
        QStringList menu;
    } cases[] = {
        {{},
         0,
         false,
         {"Find Moved or Missing Files…", "Find Duplicates…", "—", "Show in File Manager",
          "Move to Folder… (off)", "Delete… (off)", "—", "Hide (off)", "Show Hidden Videos…"}},
        {{"/v/a.mp4"},
         0,
         false,
         {"Find Moved or Missing Files…", "Find Duplicates…", "—", "Show in File Manager", "Move to Folder…",
          "Delete…", "—", "Hide", "Show Hidden Videos…"}},
        {{"/v/a.mp4"},
         1,
         false,
         {"Find Moved or Missing Files…", "Find Duplicates…", "—", "Show in File Manager",
          "Move 1 to Folder…", "Delete 1…", "—", "Hide", "Show Hidden Videos…"}},
        {{"/v/a.mp4", "/v/b.mp4"},
         2,
         true,
         {"Find Moved or Missing Files…", "Find Duplicates…", "—", "Show in File Manager",
          "Move 2 to Folder…", "Delete 2…", "—", "Unhide", "Show Hidden Videos…"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(Rules::filesMenu(c.targets, c.selected, c.hidden)), c.menu)
            << c.targets.join(",").toStdString();
}

TEST(PlaylistRules, TheRowMenuUsesCountedTextsFromTwoVideos)
{
    // The count keeps its default here, and the texts come out without a number.
    Rules::RowMenuInput one;
    one.tags = {{"beach", true}, {"dog", false}};
    // A rating of 0 means unrated: no star entry is checked and "No Rating" is left out, as there
    // is nothing to take away.
    one.rating = 0;
    EXPECT_EQ(describe(Rules::rowMenu(one)),
              QStringList({"Get Info", "—", "Show in File Manager", "Copy Path", "—", "Rename…",
                           "Move to Folder…", "Delete…", "—", "Hide", "—", "Find Missing File…", "—",
                           "Classify", "—", "Stars ▸ [★, ★★, ★★★, ★★★★, ★★★★★]", "Tags ▸ [✓beach, dog]"}));

    // No tags are given this time, so the Tags submenu is missing altogether. "Rename…" stays
    // uncounted even for three videos.
    Rules::RowMenuInput three;
    three.count = 3;
    three.rowHidden = true;
    // The fourth star entry gets the check, and "No Rating" with its divider now leads the
    // submenu.
    three.rating = 4;
    EXPECT_EQ(
        describe(Rules::rowMenu(three)),
        QStringList({"Get Info", "—", "Show in File Manager", "Copy Path", "—", "Rename…", "Move 3 Videos…",
                     "Delete 3 Videos…", "—", "Unhide 3 Videos", "—", "Find 3 Missing Files…", "—",
                     "Classify 3 Videos", "—", "Stars ▸ [No Rating, —, ★, ★★, ★★★, ✓★★★★, ★★★★★]"}));
    // The entries themselves are needed because describe() leaves out the tips. Index 9 is "Unhide
    // 3 Videos" with dividers counted, so an entry added above it shifts the number.
    const QList<Rules::MenuEntry> menu = Rules::rowMenu(three);
    EXPECT_EQ(menu[9].tip, "Put these back in the library. Their tags and marks were never touched.");
}

TEST(PlaylistRules, RowChangesAreRemovalsAndInsertionsThatReproduceTheNewList)
{
    // Removals are listed from the back to the front in places of the old list, then insertions
    // from the front to the back in places of the new one. For #x a #y b turning into #x a c #z d,
    // rows 2 to 3 go and rows 2 to 4 come in.
    struct Case {
        QStringList before, after;
        QList<Rules::RowChange> changes;
    } cases[] = {
        {{"a", "b", "c"}, {"a", "b", "c"}, {}},
        {{"a", "b", "c", "d", "e"},
         {"a", "d"},
         {{Rules::RowChange::Kind::remove, 4, 4}, {Rules::RowChange::Kind::remove, 1, 2}}},
        {{"a", "d"},
         {"a", "b", "c", "d", "e"},
         {{Rules::RowChange::Kind::insert, 1, 2}, {Rules::RowChange::Kind::insert, 4, 4}}},
        {{"#x", "a", "#y", "b"},
         {"#x", "a", "c", "#z", "d"},
         {{Rules::RowChange::Kind::remove, 2, 3}, {Rules::RowChange::Kind::insert, 2, 4}}},
        {{}, {"a"}, {{Rules::RowChange::Kind::insert, 0, 0}}},
        {{"a"}, {}, {{Rules::RowChange::Kind::remove, 0, 0}}},
    };
    for (const Case& c : cases) {
        const auto changes = Rules::rowChanges(c.before, c.after);
        // A missing result means the change cannot be told row by row, so this has to stop the
        // test before the result is dereferenced below.
        ASSERT_TRUE(changes) << c.before.join(",").toStdString();
        EXPECT_EQ(*changes, c.changes)
            << c.before.join(",").toStdString() << " → " << c.after.join(",").toStdString();
        EXPECT_EQ(apply(c.before, *changes, c.after), c.after);
    }
    // A reorder of kept rows, or an identity met twice, is not followed row by row.
    EXPECT_FALSE(Rules::rowChanges({"a", "b", "c"}, {"c", "b", "a"}));
    // Here the repeated row is in the new list, on the next line in the old one; either is enough
    // for a refusal.
    EXPECT_FALSE(Rules::rowChanges({"a", "b"}, {"a", "b", "a"}));
    EXPECT_FALSE(Rules::rowChanges({"a", "a"}, {"a"}));

    // Random filters of one list: the changes always rebuild the new list.
    QRandomGenerator random(5);
    QStringList all;
    for (int i = 0; i < 200; ++i)
        all.append(QString::number(i));
    for (int round = 0; round < 50; ++round) {
        QStringList before, after;
        // Both lists are drawn from one list in its order, so kept rows keep their relative order
        // and no id comes twice. That is why a result may be demanded in each round.
        for (const QString& id : all) {
            // bounded(3) yields 0, 1 or 2, so about two thirds of the ids are kept. The fixed seed
            // makes a failing round come again on the next run.
            if (random.bounded(3))
                before.append(id);
            if (random.bounded(3))
                after.append(id);
        }
        const auto changes = Rules::rowChanges(before, after);
        ASSERT_TRUE(changes);
        EXPECT_EQ(apply(before, *changes, after), after) << round;
        // More ranges than the caller takes are none at all.
        EXPECT_EQ(Rules::rowChanges(before, after, changes->size()), changes) << round;
        // The limit counts ranges, not rows. With no changes, one less would be -1, which is no
        // limit worth trying.
        if (!changes->isEmpty()) {
            EXPECT_FALSE(Rules::rowChanges(before, after, changes->size() - 1)) << round;
        }
    }
}

TEST(PlaylistRules, TheMachinesChipFollowsTheProfilesLearntCorrection)
{
    VideoAnalysis record;
    record.phase = AnalysisPhase::done;
    // The 10% in the remarks below comes from this record, and the corrections passed later do not
    // alter it.
    record.prediction = NsfwPrediction{0.1, 0.1, 0.1, 4, 0, 0.5, "max-prob-v1", "m", "c", 1};
    const auto plain = PlaylistSidebar::verdictView(record, false);
    EXPECT_TRUE(plain.safeCurrent);
    EXPECT_EQ(plain.remark, "machine: safe 10%");

    // While the correction is read, the machine's chip and remark wait for it.
    const auto pending = PlaylistSidebar::verdictView(record, false, {true, std::nullopt});
    // Neither chip may show yet: the record alone would say safe, and the correction below turns
    // it to nsfw.
    EXPECT_FALSE(pending.safeCurrent);
    EXPECT_FALSE(pending.nsfwCurrent);
    EXPECT_EQ(pending.remark, "");

    // A correction that has been read replaces the machine's figure for both the chip and the
    // remark: 0.83 gives nsfw 83% where the record alone gave safe 10%.
    const auto corrected = PlaylistSidebar::verdictView(record, false, {false, 0.83});
    EXPECT_TRUE(corrected.nsfwCurrent);
    EXPECT_FALSE(corrected.safeCurrent);
    // A learnt correction is still the machine's word and must not pass for a mark set by the
    // user.
    EXPECT_FALSE(corrected.userMarked);
    EXPECT_EQ(corrected.remark, "machine: nsfw 83% (learnt from your corrections)");

    // The user's answer still decides.
    record.userLabel = NsfwLabel::safe;
    const auto answered = PlaylistSidebar::verdictView(record, false, {false, 0.83});
    // Once the user has answered, a correction still being read makes no difference; the view need
    // not wait for it.
    EXPECT_EQ(PlaylistSidebar::verdictView(record, false, {true, std::nullopt}), answered);
    EXPECT_TRUE(answered.safeCurrent);
    // The figure in brackets is the record's own 10%, not the corrected 83%.
    EXPECT_EQ(answered.remark, "you: safe (10%)");
}

// "These" in the AI menu are the videos the playlist shows, whatever is selected: the help of each
// entry that acts on them says so, unless a blocker has something else to say.
TEST(PlaylistRules, TheAIMenuSaysItWorksOnEveryVideoThePlaylistShows)
{
    const QString scope = "Works on all 17 videos the playlist shows, selected or not";
    struct Case {
        // A busy engine takes the help from the training entry but leaves the first entry's as it
        // was.
        bool busy;
        // The two blockers are separate: the first replaces the help of the menu's first entry,
        // the second that of the training entry.
        std::optional<QString> classifyBlocker, tagsBlocker;
        QString firstTip, trainTip;
    } cases[] = {
        {false, std::nullopt, std::nullopt, scope, scope},
        {false, "No model", "No tags model", "No model", "No tags model"},
        {true, std::nullopt, std::nullopt, scope, ""},
    };
    for (const Case& c : cases) {
        Rules::AIMenuInput input;
        // This is the 17 in the expected help; the two have to be changed together.
        input.count = 17;
        input.engineBusy = c.busy;
        input.classifyBlocker = c.classifyBlocker;
        input.tagsBlocker = c.tagsBlocker;
        input.anyReady = true;
        const QList<Rules::MenuEntry> menu = Rules::aiMenu(input);
        // first() below needs at least one entry.
        ASSERT_FALSE(menu.isEmpty());
        EXPECT_EQ(menu.first().tip, c.firstTip) << menu.first().text.toStdString();
        // Found by the start of its text, so neither its place in the menu nor the rest of its
        // wording matters.
        const auto train = std::find_if(menu.begin(), menu.end(),
                                        [](const Rules::MenuEntry& e) { return e.text.startsWith("Train Tags"); });
        ASSERT_NE(train, menu.end());
        EXPECT_EQ(train->tip, c.trainTip);
    }
}
