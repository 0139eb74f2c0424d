#pragma once
// The rules of the library sidebar, as pure functions of the models' values: which sections and
// groups it shows, their headers, the titles, icons, help texts and highlight of its rows, the
// folder counts, the open groups kept in the user defaults, and the entries of the row menus.
// LibrarySidebarModel puts them together for the view; tests call them directly.
//
// Icons are named as the files under qrc:/icons (Material Design icons) without ".svg".

#include "library/PersistedState.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace brc::LibrarySidebar {

// The width the sidebar has until the user first drags its edge, and the range a drag keeps to.
inline constexpr double defaultWidth = 250;
inline constexpr double minimumWidth = 200;
inline constexpr double maximumWidth = 600;

// The look every clickable row shares: its icon (a picture wins over a symbol; with neither the
// row has none), its title, and whether it is drawn as the current one (accent-tinted icon,
// semibold title, tinted background).
struct RowLabel {
    QString iconSource; // a URL the view can load, or empty
    bool iconIsPicture = false;
    bool current = false;
    QString title;
    bool operator==(const RowLabel&) const = default;
};
RowLabel rowLabel(const QString& pictureUrl, const QString& icon, bool current, const QString& title);

// "Holiday (12)": the form of every row title that carries a count.
QString countForm(const QString& name, int count);

// The icon on the rows of a tag heading or reading group, by the group's name (exact match).
QString headingIcon(const QString& groupName);

// The key under which a group's open state is kept: the heading's name, or "fact:" and the name
// for a reading group.
QString groupKey(const QString& name, bool reading);

// The keys of the open groups in the stored text (one a line; empty lines ignored).
QStringList openGroupKeys(const QString& raw);
// The stored text with the key opened or closed: the distinct keys in code-point order, one a
// line.
QString withGroupOpen(const QString& raw, const QString& key, bool open);

struct HeadingGroup {
    QString heading;
    QStringList tags;
    bool operator==(const HeadingGroup&) const = default;
};
// The names of the known people, lower-cased: a tag that names a person stands in the People
// block, not among the tags.
QSet<QString> personNames(const QStringList& people);
// The tags filed under headings, by heading in code-point order, each heading's tags in
// localized case-insensitive order. `groups` maps a lower-cased tag to its heading; tags whose
// lower-cased form is in `people` are left out.
QList<HeadingGroup> headingGroups(const QStringList& plainTags, const QHash<QString, QString>& groups,
                                  const QSet<QString>& people);
// The tags under no heading and naming no person, in their given order.
QStringList ungroupedTags(const QStringList& plainTags, const QHash<QString, QString>& groups,
                          const QSet<QString>& people);

// The number of rated videos: the counts of the five star labels, looked up as written.
int starsCount(const QHash<QString, int>& tagCounts);

// The header of the Pinned, Recent and Stars sections and of the groups.
struct Header {
    QString text;    // "Pinned (3)", "Pinned" with no count
    QString tip;     // "Hide pinned" / "Show pinned"
    QString chevron; // icon
    bool enabled = true;
    bool dimmed = false;
    bool operator==(const Header&) const = default;
};
// A collapsible section: disabled and dimmed while its count is 0, the count shown above 0.
Header sectionHeader(const QString& title, int count, bool open);
// A group: never disabled, always with its count of entries.
Header groupHeader(const QString& name, int entries, bool open);

// The number shown beside a folder: none before it was counted, else the videos found minus the
// hidden ones under it, never below 0.
std::optional<int> folderCount(const QHash<QString, int>& counts, const QString& folder,
                               const QSet<QString>& hidden);

// The video the Resume row offers: the saved session's video, unless it is the one loaded.
// The recent folders in the order the list showed when the pointer came to rest (`held`): those
// still recent keep their places, and any new one follows them. A folder opened by a click goes
// to the top of the recent list, but not while the pointer that clicked it rests on the list.
QStringList heldOrder(const QStringList& held, const QStringList& now);

std::optional<QString> resumeTarget(const std::optional<QString>& resumePath,
                                    const std::optional<QString>& currentPath);

// The row position a dropped text names: a whole decimal number with an optional sign, within
// 64 bits; none for anything else (not UTF-8, empty, other characters, out of range).
std::optional<qint64> parseDropIndex(const QByteArray& data);

// Whether a row is the current one. A name row is current while a name playlist of that name is
// loaded (star rows compare ignoring case, the others exactly); a folder row while that folder
// is loaded as a folder playlist.
bool isCurrentName(PlayMode mode, const std::optional<QString>& tagName, const QString& name,
                   Qt::CaseSensitivity sensitivity);
bool isCurrentFolder(PlayMode mode, const std::optional<QString>& root, const QString& folder);

// A folder row's title: the folder's name, with its count once there is one.
QString folderTitle(const QString& folder, std::optional<int> count);

// The star row for a rating, or none when the rating is not 1 to 5 or no video has it.
struct StarRow {
    QString label; // the star label the row plays ("Favorite" for 5)
    QString title; // "★★★ (4)"
    QString tip;   // "Play every video rated 3 stars"
    bool operator==(const StarRow&) const = default;
};
std::optional<StarRow> starRow(int rating, const QHash<QString, int>& tagCounts);

// One entry of a row's context menu. `action` names what choosing it does (see
// LibrarySidebarModel::trigger); a separator and an inert line have none.
struct MenuEntry {
    enum class Kind { item, separator, inert, submenu };
    Kind kind = Kind::item;
    QString text;
    QString action;
    QString argument;
    bool enabled = true;
    QList<MenuEntry> entries; // of a submenu
    bool operator==(const MenuEntry&) const = default;

    static MenuEntry item(const QString& text, const QString& action, const QString& argument = {},
                          bool enabled = true);
    static MenuEntry separator();
};

// The menu of a recent folder (pinned false) or a pinned folder (pinned true).
QList<MenuEntry> folderMenu(const QString& folder, bool pinned, const QStringList& pinnedFolders);
// The menu of tag and star rows.
QList<MenuEntry> tagMenu(const QString& tag, const QStringList& headingNames,
                         const QHash<QString, QString>& groups);
// "File under": the headings (the tag's own disabled), "New Heading…", and "Nothing" while the
// tag has a heading.
QList<MenuEntry> fileUnderMenu(const QString& tag, const QStringList& headingNames,
                               const QHash<QString, QString>& groups);
// The menu of reading rows.
QList<MenuEntry> readingMenu(const QString& value);
// The menu of person rows.
QList<MenuEntry> personMenu(const QString& name);

// The videos a training from a tag or person learns from: the keys of the tagged videos whose
// tags hold the name ignoring case, in the map's order.
QStringList videosCarrying(const QHash<QString, QStringList>& tags, const QString& name);
// The scope a training from a tag or person names in its report: "for “Anna”".
QString trainingLabel(const QString& name);

// The prompt of "New Heading…".
QString newHeadingQuestion(const QString& tag);
// The heading a "New Heading…" answer gives: trimmed of spaces and tabs; none when blank.
std::optional<QString> headingFromAnswer(const QString& answer);

} // namespace brc::LibrarySidebar
