#pragma once
// The rules of the playlist sidebar, as pure functions of the models' values: which columns the
// list shows at a width, the width a drag gives, how many poster columns fit, the count texts,
// what a sort choice does, the states and help texts of the tag chips, the videos the menus act
// on and their entries, and the row-level changes between two row lists. PlaylistSidebarModel
// and PlaylistRowsModel put them together for the view; tests call them directly.

#include "library/PersistedState.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <limits>
#include <optional>
#include <utility>

namespace brc::PlaylistSidebar {

// The range a drag of the panel's edge keeps to (the stored width is clamped to it on load).
inline constexpr double minimumWidth = 260;
inline constexpr double maximumWidth = 900;
// What every list row needs besides its optional columns: 10 points of padding on each side,
// the room a name is readable in, and the column under the sort menu. The poster lies in the
// name column; the verdict chips and the remark are the AI's columns.
inline constexpr double rowPadding = 10;
inline constexpr double nameMinimum = 140;
inline constexpr double posterWidth = 72;
inline constexpr double verdictWidth = 116;
inline constexpr double menuColumnWidth = 22;
inline constexpr double dateWidth = 78;
inline constexpr double sizeWidth = 62;
inline constexpr double remarkMinimum = 130;
// A poster tile's width and the gaps of the grid.
inline constexpr double tileWidth = 132;
inline constexpr double gridGap = 10;
// The chips area of the tag strip scrolls beyond this height.
inline constexpr double chipsMaxHeight = 74;
// A name filter is applied this long after the last keystroke (the controller's own delay).
inline constexpr int nameFilterDelayMs = 120;

// Which optional columns of the list show at a playlist width; the rows and the column header
// both take them from the stored width, so that titles stand over their columns. The name gets
// its room first; then, as far as the rest goes, the verdict chips, the poster, the remark, the
// date and the size, or the size before the date while the list is sorted by size
// (`sortedBySize`), so that the column the list is sorted by is the one that shows. The AI's
// columns take no room while no video of the playlist has an analysis record (`verdicts`), nor
// the poster while posters are off (`posters`).
struct ColumnLayout {
    bool showDate = false;
    bool showSize = false;
    bool showRemark = false;
    double remarkWidth = remarkMinimum;
    bool showVerdict = false;
    bool showPoster = false;
    bool operator==(const ColumnLayout&) const = default;
};
ColumnLayout columnLayout(double width, bool verdicts, bool posters, bool sortedBySize = false);

// The width during a drag of the edge that started at `start`: moving the edge left (a negative
// translation) widens the panel; kept within minimumWidth and maximumWidth.
double draggedWidth(double start, double translation);

// How many poster columns fit at a panel width: each at least tileWidth wide, gridGap between
// them and around the grid; at least one.
int gridColumns(double width);

// "12 videos" when every video shows, else "3 of 12 videos"; always the plural.
QString countText(int shown, int total);
// The tag strip's "3 of 40" (no unit).
QString filterCountText(int shown, int total);

// What choosing sort order `chosen` does, from the current order and direction.
struct SortChoice {
    PlaylistSort sort = PlaylistSort::folder;
    bool descending = false;
    bool resort = false; // false: nothing changed and the playlist is not sorted again
    bool operator==(const SortChoice&) const = default;
};
SortChoice chooseSort(PlaylistSort current, bool descending, PlaylistSort chosen);
// The column title of a sort order ("" for folder order) and its menu item.
QString sortTitle(PlaylistSort sort);
QString sortMenuTitle(PlaylistSort sort);

// A chip of the tag strip: wanted wins over ruled out; both compare ignoring case.
enum class ChipState { neutral, wanted, excluded };
ChipState chipState(const QString& tag, const QStringList& wanted, const QStringList& excluded);
QString chipStateText(ChipState state);
QString chipHelp(ChipState state, const QString& name);
// The mode switch's help text.
QString tagModeHelp(bool any);
// "+4" for the names a chip row or cluster leaves out; empty when none are left out.
QString moreChipsText(int total, int shown);

// The videos the Files menu acts on: the selection, else the current video, else none.
QStringList fileTargets(const QStringList& selection, const std::optional<QString>& current);
// The videos a row's menu acts on: the selection when it holds the clicked row, else that row.
QStringList rowMenuPaths(const QStringList& selection, const QString& path);
// Every path's video key is in the hidden set (an empty list never is).
bool allHidden(const QStringList& paths, const QSet<QString>& hidden);

// One entry of a menu. `action` names what choosing it does (PlaylistSidebarModel::trigger);
// a separator has none.
struct MenuEntry {
    enum class Kind { item, separator, submenu };
    Kind kind = Kind::item;
    QString text;
    QString action;
    QString argument;
    bool enabled = true;
    bool checkable = false;
    bool checked = false;
    QString tip;
    QList<MenuEntry> entries; // of a submenu
    bool operator==(const MenuEntry&) const = default;

    static MenuEntry item(const QString& text, const QString& action, const QString& argument = {},
                          bool enabled = true);
    static MenuEntry separator();
};

// The Files menu for its targets; `selected` is the size of the selection (the counted texts
// count it while it is not empty).
QList<MenuEntry> filesMenu(const QStringList& targets, int selected, bool targetsHidden);

// What a row's menu is built from.
struct RowMenuInput {
    int count = 1;          // how many videos the menu acts on
    bool rowHidden = false; // the clicked row's own video is hidden
    int rating = 0;         // the highest rating among them
    // The open profile's typed tags, each with whether every video carries it.
    QList<std::pair<QString, bool>> tags;
};
QList<MenuEntry> rowMenu(const RowMenuInput& input);
// The Stars submenu: "No Rating" and a divider while rated, then one to five stars.
QList<MenuEntry> starEntries(int current);

// The row-level changes that turn one list of row identities into another: removals (old
// positions, last range first), then insertions (new positions, first range first). None when
// the rows both lists keep are in another order (a sort), or when it would take more than
// `maxRanges` ranges: the caller then resets.
struct RowChange {
    enum class Kind { remove, insert };
    Kind kind = Kind::remove;
    int first = 0;
    int last = 0; // inclusive
    bool operator==(const RowChange&) const = default;
};
std::optional<QList<RowChange>> rowChanges(const QStringList& before, const QStringList& after,
                                           qsizetype maxRanges = std::numeric_limits<qsizetype>::max());

} // namespace brc::PlaylistSidebar
