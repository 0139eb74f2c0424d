/*
 * Holds the sidebar's decisions as functions that keep no state: values come in, and a layout, a
 * text, a menu description or a list of row changes comes out. Menus are plain data whose entries
 * carry an action name and an argument, so building one performs nothing. The most involved part
 * is rowChanges(), whose result must be applied in the order given, because each range is stated
 * in positions that hold only once the earlier ones are done.
 */
#include "PlaylistSidebar.h"

#include "library/Support.h"
#include "library/VolumeMap.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <vector>

namespace brc::PlaylistSidebar {

namespace {

// A whole-text comparison, so "Beach" matches "beach" but not "beaches".
bool containsIgnoringCase(const QStringList& list, const QString& text)
{
    return std::any_of(list.begin(), list.end(),
                       [&](const QString& entry) { return entry.compare(text, Qt::CaseInsensitive) == 0; });
}

// The single-video text below two videos, the counted one from two on.
QString counted(int count, const QString& single, const QString& many)
{
    return count < 2 ? single : many.arg(count);
}

} // namespace

// Hands out the room in order of priority. The fixed part of a row is 20 + 140 + 22 = 182 points,
// so a panel 400 wide has 218 to share: the verdict takes 116, the poster 72, and the 30 left are
// too few for anything else.
ColumnLayout columnLayout(double width, bool verdicts, bool posters, bool sortedBySize)
{
    ColumnLayout layout;
    double left = width - (2 * rowPadding + nameMinimum + menuColumnWidth);
    const auto take = [&](bool wanted, double room) {
        // A column that is refused takes nothing, so a narrower one further on may still fit: at
        // 320 with only the poster wanted, 66 points remain, too few for the date at 78 but enough
        // for the size at 62.
        if (!wanted || left < room)
            return false;
        left -= room;
        return true;
    };
    layout.showVerdict = take(verdicts, verdictWidth);
    layout.showPoster = take(posters, posterWidth);
    // The remark is tried only when the verdict got its room, so it never shows alone.
    layout.showRemark = take(layout.showVerdict, remarkMinimum);
    // The order decides which one survives in a narrow panel: at the minimum width of 260, without
    // verdict or poster, 78 points are left, enough for the date alone or the size alone.
    if (sortedBySize) {
        layout.showSize = take(true, sizeWidth);
        layout.showDate = take(true, dateWidth);
    } else {
        layout.showDate = take(true, dateWidth);
        layout.showSize = take(true, sizeWidth);
    }
    // The name column takes the first 60 points left over, the remark the next 120.
    if (layout.showRemark)
        layout.remarkWidth = remarkMinimum + std::min(std::max(left - 60, 0.0), 120.0);
    // With every column shown at a width of 750, 110 points are left: the name keeps 60 and the
    // remark becomes 130 + 50 = 180. From 820 on the remark stays at 250.
    return layout;
}

double draggedWidth(double start, double translation)
{
    // From 400, a translation of -50 gives 450, while 200 would give 200 and is held at 260.
    return std::clamp(start - translation, minimumWidth, maximumWidth);
}

int gridColumns(double width)
{
    const double inner = width - 2 * gridGap;
    // A row of n tiles has only n - 1 gaps between them, so one gap is added before dividing by
    // tile plus gap. At a width of 440, inner is 420 and 430 / 142 gives 3 columns, which need 416
    // points. The floor of 1 covers panels too narrow for a single tile.
    return std::max(1, int(std::floor((inner + gridGap) / (tileWidth + gridGap))));
}

QString countText(int shown, int total)
{
    if (shown == total)
        return QString::number(total) + QStringLiteral(" videos");
    return QString::number(shown) + QStringLiteral(" of ") + QString::number(total) +
           QStringLiteral(" videos");
}

QString filterCountText(int shown, int total)
{
    return QString::number(shown) + QStringLiteral(" of ") + QString::number(total);
}

SortChoice chooseSort(PlaylistSort current, bool descending, PlaylistSort chosen)
{
    if (chosen == current) {
        // Folder order has no direction to flip, so choosing it again changes nothing and asks for
        // no new sort.
        if (chosen == PlaylistSort::folder)
            return {current, descending, false};
        // Choosing the order already in use turns its direction round.
        return {current, !descending, true};
    }
    // A newly chosen order does not inherit the old direction: date and size start descending,
    // name and folder ascending. Despite its name, the flag covers size too.
    const bool newest = chosen == PlaylistSort::date || chosen == PlaylistSort::size;
    return {chosen, newest, true};
}

QString sortTitle(PlaylistSort sort)
{
    // There is no default case, so compilers that check enum switches can point out a sort order
    // without a title. The return below serves a value outside the enum.
    switch (sort) {
    case PlaylistSort::folder:
        return {};
    case PlaylistSort::name:
        return QStringLiteral("Name");
    case PlaylistSort::date:
        return QStringLiteral("Date Added");
    case PlaylistSort::size:
        return QStringLiteral("Size");
    }
    return {};
}

// Kept apart from sortTitle() because the wording differs: folder order has a name here, and size
// reads "File Size".
QString sortMenuTitle(PlaylistSort sort)
{
    switch (sort) {
    case PlaylistSort::folder:
        return QStringLiteral("Folder Order");
    case PlaylistSort::name:
        return QStringLiteral("Name");
    case PlaylistSort::date:
        return QStringLiteral("Date Added");
    case PlaylistSort::size:
        return QStringLiteral("File Size");
    }
    return {};
}

ChipState chipState(const QString& tag, const QStringList& wanted, const QStringList& excluded)
{
    // Tested first, so a tag found in both lists counts as wanted.
    if (containsIgnoringCase(wanted, tag))
        return ChipState::wanted;
    if (containsIgnoringCase(excluded, tag))
        return ChipState::excluded;
    return ChipState::neutral;
}

QString chipStateText(ChipState state)
{
    switch (state) {
    case ChipState::neutral:
        return QStringLiteral("neutral");
    case ChipState::wanted:
        return QStringLiteral("wanted");
    case ChipState::excluded:
        return QStringLiteral("excluded");
    }
    return {};
}

QString chipHelp(ChipState state, const QString& name)
{
    // Each text says what the next click does, and together they describe a round from neutral to
    // wanted to excluded and back to neutral. A change to that round has to be made in these texts
    // too.
    switch (state) {
    case ChipState::neutral:
        return QStringLiteral("Show only videos tagged “") + name + QStringLiteral("”");
    case ChipState::wanted:
        return QStringLiteral("Showing videos tagged “") + name +
               QStringLiteral("” — click to rule it out instead");
    case ChipState::excluded:
        return QStringLiteral("Hiding videos tagged “") + name + QStringLiteral("” — click to stop");
    }
    return {};
}

QString tagModeHelp(bool any)
{
    return any ? QStringLiteral("Show videos carrying at least one ticked tag")
               : QStringLiteral("Show videos carrying every ticked tag");
}

QString moreChipsText(int total, int shown)
{
    // 7 names with 3 shown give "+4"; when shown equals or exceeds the total, the text is empty
    // rather than "+0".
    return total > shown ? QStringLiteral("+") + QString::number(total - shown) : QString();
}

QStringList fileTargets(const QStringList& selection, const std::optional<QString>& current)
{
    if (!selection.isEmpty())
        return selection;
    // A current video with an empty path counts as no video, so the menu does not act on an empty
    // path.
    if (current && !current->isEmpty())
        return {*current};
    return {};
}

QStringList rowMenuPaths(const QStringList& selection, const QString& path)
{
    // With a and b selected, a click on b acts on both, and a click on c acts on c alone.
    return selection.contains(path) ? selection : QStringList{path};
}

bool allHidden(const QStringList& paths, const QSet<QString>& hidden)
{
    // std::all_of is true for an empty range, so without this an empty list would count as hidden.
    if (paths.isEmpty())
        return false;
    // The set holds video keys, not paths, so each path is converted before the lookup.
    return std::all_of(paths.begin(), paths.end(),
                       [&](const QString& path) { return hidden.contains(videoKey(path)); });
}

MenuEntry MenuEntry::item(const QString& text, const QString& action, const QString& argument, bool enabled)
{
    MenuEntry entry;
    entry.text = text;
    entry.action = action;
    entry.argument = argument;
    entry.enabled = enabled;
    return entry;
}

MenuEntry MenuEntry::separator()
{
    MenuEntry entry;
    entry.kind = Kind::separator;
    return entry;
}

QList<MenuEntry> filesMenu(const QStringList& targets, int selected, bool targetsHidden)
{
    // Whether the entries are enabled hangs on the targets, while the counted texts hang on the
    // selection. With nothing selected but a current video, "Delete…" is enabled and shows no
    // number; with 3 selected it reads "Delete 3…".
    const bool any = !targets.isEmpty();
    QList<MenuEntry> menu;
    MenuEntry findMoved =
        MenuEntry::item(QStringLiteral("Find Moved or Missing Files…"), QStringLiteral("findMovedOrMissing"));
    findMoved.tip = QStringLiteral("Check every video in the playlist for files that have moved or gone");
    menu.append(findMoved);
    menu.append(MenuEntry::item(QStringLiteral("Find Duplicates…"), QStringLiteral("findDuplicates")));
    menu.append(MenuEntry::separator());
    menu.append(MenuEntry::item(QStringLiteral("Show in File Manager"), QStringLiteral("reveal")));
    menu.append(MenuEntry::item(selected > 0 ? QStringLiteral("Move %1 to Folder…").arg(selected)
                                             : QStringLiteral("Move to Folder…"),
                                QStringLiteral("move"), {}, any));
    menu.append(
        MenuEntry::item(selected > 0 ? QStringLiteral("Delete %1…").arg(selected) : QStringLiteral("Delete…"),
                        QStringLiteral("delete"), {}, any));
    menu.append(MenuEntry::separator());
    // Unhide is offered only when there are targets and they are hidden. Otherwise Hide takes its
    // place, greyed out when there is nothing to act on.
    if (any && targetsHidden)
        menu.append(MenuEntry::item(QStringLiteral("Unhide"), QStringLiteral("unhide")));
    else
        menu.append(MenuEntry::item(QStringLiteral("Hide"), QStringLiteral("hide"), {}, any));
    menu.append(MenuEntry::item(QStringLiteral("Show Hidden Videos…"), QStringLiteral("showHidden")));
    return menu;
}

QList<MenuEntry> starEntries(int current)
{
    QList<MenuEntry> entries;
    // Clearing a rating is the same "rate" action with the argument "0", and it is offered only
    // when there is a rating to clear.
    if (current >= 1) {
        MenuEntry none =
            MenuEntry::item(QStringLiteral("No Rating"), QStringLiteral("rate"), QStringLiteral("0"));
        entries.append(none);
        entries.append(MenuEntry::separator());
    }
    for (int stars = 1; stars <= 5; ++stars) {
        MenuEntry entry =
            MenuEntry::item(QString(stars, QChar(0x2605)), QStringLiteral("rate"), QString::number(stars));
        entry.checkable = true;
        // At most one entry is ticked. A rating of 3 gives "No Rating", a divider and five star
        // entries with the third ticked; a rating of 0 gives the five alone, none ticked.
        entry.checked = stars == current;
        entries.append(entry);
    }
    return entries;
}

QList<MenuEntry> rowMenu(const RowMenuInput& input)
{
    const int n = input.count;
    QList<MenuEntry> menu;
    menu.append(MenuEntry::item(QStringLiteral("Get Info"), QStringLiteral("getInfo")));
    menu.append(MenuEntry::separator());
    menu.append(MenuEntry::item(QStringLiteral("Show in File Manager"), QStringLiteral("reveal")));
    menu.append(MenuEntry::item(QStringLiteral("Copy Path"), QStringLiteral("copyPath")));
    menu.append(MenuEntry::separator());
    menu.append(MenuEntry::item(QStringLiteral("Rename…"), QStringLiteral("rename")));
    // The text switches at two videos: a count of 1 reads "Move to Folder…", a count of 3 "Move 3
    // Videos…". The action is the same for both.
    menu.append(
        MenuEntry::item(counted(n, QStringLiteral("Move to Folder…"), QStringLiteral("Move %1 Videos…")),
                        QStringLiteral("move")));
    menu.append(MenuEntry::item(counted(n, QStringLiteral("Delete…"), QStringLiteral("Delete %1 Videos…")),
                                QStringLiteral("delete")));
    menu.append(MenuEntry::separator());
    // The clicked row alone decides between hiding and unhiding, even when the menu acts on
    // several videos whose states differ.
    MenuEntry hide =
        input.rowHidden
            ? MenuEntry::item(counted(n, QStringLiteral("Unhide"), QStringLiteral("Unhide %1 Videos")),
                              QStringLiteral("unhide"))
            : MenuEntry::item(counted(n, QStringLiteral("Hide"), QStringLiteral("Hide %1 Videos")),
                              QStringLiteral("hide"));
    hide.tip = input.rowHidden
                   ? QStringLiteral("Put these back in the library. Their tags and marks were never touched.")
                   : QStringLiteral("Keep these out of the app's sight. The files themselves are untouched.");
    menu.append(hide);
    menu.append(MenuEntry::separator());
    menu.append(MenuEntry::item(
        counted(n, QStringLiteral("Find Missing File…"), QStringLiteral("Find %1 Missing Files…")),
        QStringLiteral("findMissing")));
    menu.append(MenuEntry::separator());
    MenuEntry classify =
        MenuEntry::item(counted(n, QStringLiteral("Classify"), QStringLiteral("Classify %1 Videos")),
                        QStringLiteral("classify"));
    classify.tip = QStringLiteral("Ask the local engine for a Safe / NSFW verdict on these videos. Videos "
                                  "already settled by you or the machine are skipped.");
    menu.append(classify);
    menu.append(MenuEntry::separator());
    // A submenu carries its entries and has no action of its own; the choice is made on an entry
    // inside it.
    MenuEntry stars;
    stars.kind = MenuEntry::Kind::submenu;
    stars.text = QStringLiteral("Stars");
    stars.entries = starEntries(input.rating);
    menu.append(stars);
    // Left out altogether when there are no tags, so that no empty submenu shows.
    if (!input.tags.isEmpty()) {
        MenuEntry tags;
        tags.kind = MenuEntry::Kind::submenu;
        tags.text = QStringLiteral("Tags");
        for (const auto& [tag, everyVideo] : input.tags) {
            MenuEntry entry = MenuEntry::item(tag, QStringLiteral("toggleTag"), tag);
            entry.checkable = true;
            // A tag that only some of the videos carry shows unticked, just like one that none of
            // them carries.
            entry.checked = everyVideo;
            tags.entries.append(entry);
        }
        menu.append(tags);
    }
    return menu;
}

// Works in two passes: the old list gives the removals and marks what stays, and the new positions
// left unmarked are the insertions. From a, b, c, d to a, x, c, y it removes row 3, then row 1,
// then inserts row 1 and row 3. The running time grows with the lengths of the two lists, not
// their product.
std::optional<QList<RowChange>> rowChanges(const QStringList& before, const QStringList& after,
                                           qsizetype maxRanges)
{
    QHash<QString, int> newPosition;
    newPosition.reserve(after.size());
    for (int i = 0; i < after.size(); ++i)
        newPosition.insert(after[i], i);
    // An identity met twice cannot be followed row by row.
    if (newPosition.size() != after.size())
        return std::nullopt;

    QList<RowChange> removals;
    std::vector<bool> kept(size_t(after.size())); // by new position
    int lastKept = -1;
    for (int i = 0; i < before.size(); ++i) {
        const auto found = newPosition.constFind(before[i]);
        if (found == newPosition.cend()) {
            // A removed row right after the last range extends it, so a block of neighbours counts
            // as one range against the limit.
            if (!removals.isEmpty() && removals.last().last == i - 1)
                removals.last().last = i;
            else if (removals.size() < maxRanges)
                removals.append({RowChange::Kind::remove, i, i});
            else
                return std::nullopt; // given up as soon as it is too many
            continue;
        }
        // Rows that stay must keep their order, and an identity met twice cannot be followed.
        if (*found < lastKept || kept[size_t(*found)])
            return std::nullopt;
        lastKept = *found;
        kept[size_t(*found)] = true;
    }
    QList<RowChange> changes;
    // Reversed so that removing a range leaves the positions of the ranges still to be removed
    // untouched.
    for (auto it = removals.crbegin(); it != removals.crend(); ++it)
        changes.append(*it);
    int runStart = -1;
    // Runs one step past the end, where nothing counts as inserted, so that a run reaching the
    // last row is closed as well.
    for (int i = 0; i <= after.size(); ++i) {
        const bool inserted = i < after.size() && !kept[size_t(i)];
        if (inserted && runStart < 0)
            runStart = i;
        if (!inserted && runStart >= 0) {
            // The list already holds the removals, so the limit covers both kinds together: with a
            // limit of 64 and 40 removals, the 25th run of insertions gives up.
            if (changes.size() >= maxRanges)
                return std::nullopt;
            changes.append({RowChange::Kind::insert, runStart, i - 1});
            runStart = -1;
        }
    }
    return changes;
}

} // namespace brc::PlaylistSidebar
