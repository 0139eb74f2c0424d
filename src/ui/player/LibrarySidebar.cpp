/*
 * Turns plain values such as tag counts, folder paths, stored text and dropped bytes into the
 * labels, orders and menu entries that the sidebar draws. Nothing here keeps changing state;
 * results follow from the arguments, plus the locale where tags are sorted. headingGroups and
 * ungroupedTags divide the tags between them and both leave out people's names, so their lookups
 * have to stay alike. A group's open state makes a round trip through groupKey, withGroupOpen and
 * openGroupKeys. Menu entries name their actions as text that LibrarySidebarModel::trigger
 * compares literally, so an action is renamed in both places or the entry does nothing.
 */
#include "LibrarySidebar.h"

#include "library/Library.h"
#include "library/Support.h"
#include "library/TextOrder.h"

#include <QCollator>
#include <QStringDecoder>
#include <algorithm>
#include <limits>

namespace brc::LibrarySidebar {

namespace {

QString lastComponent(const QString& path)
{
    // Without a slash lastIndexOf gives -1, so the slice starts at 0 and returns the whole text.
    // In "/v/Trips" the last slash is at 2 and the slice from 3 gives "Trips".
    return path.sliced(path.lastIndexOf(u'/') + 1);
}

QString quoted(const QString& text)
{
    return QStringLiteral("“") + text + QStringLiteral("”");
}

bool isSpaceOrTab(QChar c)
{
    return c == u' ' || c == u'\t';
}

} // namespace

RowLabel rowLabel(const QString& pictureUrl, const QString& icon, bool current, const QString& title)
{
    RowLabel label;
    label.current = current;
    label.title = title;
    // A picture URL is used exactly as given, while a symbol name is wrapped into a resource path:
    // "camera" becomes "qrc:/icons/camera.svg".
    if (!pictureUrl.isEmpty()) {
        label.iconSource = pictureUrl;
        label.iconIsPicture = true;
    } else if (!icon.isEmpty()) {
        label.iconSource = QStringLiteral("qrc:/icons/") + icon + QStringLiteral(".svg");
    }
    return label;
}

QString countForm(const QString& name, int count)
{
    return name + QStringLiteral(" (") + QString::number(count) + u')';
}

QString headingIcon(const QString& groupName)
{
    static const QHash<QString, QString> icons{
        {QStringLiteral("Place"), QStringLiteral("earth")},
        {QStringLiteral("Person"), QStringLiteral("account")},
        {QStringLiteral("Event"), QStringLiteral("creation")},
        {QStringLiteral("Camera & Quality"), QStringLiteral("camera")},
        {QStringLiteral("Date"), QStringLiteral("calendar")},
    };
    // Headings are free text the user can invent, so a name outside the table gets the general tag
    // icon.
    return icons.value(groupName, QStringLiteral("tag-outline"));
}

// The prefix keeps a heading and a reading group of the same name apart: "Date" and "fact:Date"
// open and close independently.
QString groupKey(const QString& name, bool reading)
{
    return reading ? QStringLiteral("fact:") + name : name;
}

QStringList openGroupKeys(const QString& raw)
{
    return raw.split(u'\n', Qt::SkipEmptyParts);
}

QString withGroupOpen(const QString& raw, const QString& key, bool open)
{
    const QStringList pieces = openGroupKeys(raw);
    // Going through a set drops repeated lines and makes opening an open group, or closing a
    // closed one, leave the keys as they were.
    QSet<QString> keys(pieces.begin(), pieces.end());
    if (open)
        keys.insert(key);
    else
        keys.remove(key);
    QStringList sorted(keys.begin(), keys.end());
    // A QSet has no dependable order, so without the sort the same open groups could be stored as
    // different texts. Opening "Date" in "Place\nEvent" gives "Date\nEvent\nPlace".
    std::sort(sorted.begin(), sorted.end(), codePointLess);
    return sorted.join(u'\n');
}

QSet<QString> personNames(const QStringList& people)
{
    QSet<QString> names;
    for (const QString& name : people)
        names.insert(name.toLower());
    return names;
}

QList<HeadingGroup> headingGroups(const QStringList& plainTags, const QHash<QString, QString>& groups,
                                  const QSet<QString>& people)
{
    if (groups.isEmpty())
        return {};
    QHash<QString, QStringList> byHeading;
    for (const QString& tag : plainTags) {
        const QString lower = tag.toLower();
        // The person check comes before the heading lookup, so a person's name is left out even
        // when it is also filed under a heading.
        if (people.contains(lower))
            continue;
        // The map's keys are lower-cased but the tag is kept as written: "Paris" is looked up as
        // "paris" and listed under its heading as "Paris".
        const auto heading = groups.constFind(lower);
        if (heading != groups.cend())
            byHeading[heading.value()].append(tag);
    }
    // The hash returns its keys in no fixed order; sorting them keeps the groups from changing
    // places between rebuilds.
    QStringList headings = byHeading.keys();
    std::sort(headings.begin(), headings.end(), codePointLess);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    QList<HeadingGroup> result;
    result.reserve(headings.size());
    for (const QString& heading : std::as_const(headings)) {
        QStringList tags = byHeading.value(heading);
        // The collator treats names that differ only in case as equal, and the stable sort then
        // leaves those in their given order.
        std::stable_sort(tags.begin(), tags.end(),
                         [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
        result.append({heading, tags});
    }
    return result;
}

QStringList ungroupedTags(const QStringList& plainTags, const QHash<QString, QString>& groups,
                          const QSet<QString>& people)
{
    if (groups.isEmpty() && people.isEmpty())
        return plainTags;
    QStringList loose;
    for (const QString& tag : plainTags) {
        const QString lower = tag.toLower();
        // This is the counterpart of the test in headingGroups: a tag that names no person lands
        // in exactly one of the two results. Changing one test without the other would show a tag
        // twice or not at all.
        if (!groups.contains(lower) && !people.contains(lower))
            loose.append(tag);
    }
    return loose;
}

int starsCount(const QHash<QString, int>& tagCounts)
{
    int sum = 0;
    // A rating nobody has given is missing from the map and adds 0. With four videos at 3 stars
    // and two at 5 the sum is 6.
    for (int rating = 1; rating <= 5; ++rating)
        sum += tagCounts.value(starLabel(rating), 0);
    return sum;
}

Header sectionHeader(const QString& title, int count, bool open)
{
    Header header;
    header.text = count > 0 ? countForm(title, count) : title;
    header.tip = (open ? QStringLiteral("Hide ") : QStringLiteral("Show ")) + title.toLower();
    header.chevron = open ? QStringLiteral("chevron-down") : QStringLiteral("chevron-right");
    // A disabled header is also what makes LibrarySidebarModel::toggle ignore a click, so an empty
    // section keeps its stored open state.
    header.enabled = count > 0;
    header.dimmed = count <= 0;
    return header;
}

// The number is how many entries the group lists, not how many videos they cover. The enabled and
// dimmed fields keep their defaults.
Header groupHeader(const QString& name, int entries, bool open)
{
    Header header;
    header.text = countForm(name, entries);
    header.tip = (open ? QStringLiteral("Hide ") : QStringLiteral("Show ")) + name.toLower();
    header.chevron = open ? QStringLiteral("chevron-down") : QStringLiteral("chevron-right");
    return header;
}

std::optional<int> folderCount(const QHash<QString, int>& counts, const QString& folder,
                               const QSet<QString>& hidden)
{
    const auto found = counts.constFind(folder);
    if (found == counts.cend())
        return std::nullopt;
    // The two numbers come from different moments: the count from an earlier walk of the disk, the
    // hidden set from now. With 12 found and 3 hidden the row shows 9; with 3 found and 5 hidden
    // it shows 0 instead of -2.
    return std::max(0, found.value() - countHiddenUnder(folder, hidden));
}

// Held [A, B, C] with now [C, A, D] gives [A, C, D]: B is no longer recent and drops out, A and C
// keep their held order, and D goes last.
QStringList heldOrder(const QStringList& held, const QStringList& now)
{
    QStringList order;
    for (const QString& folder : held)
        if (now.contains(folder))
            order.append(folder);
    for (const QString& folder : now)
        if (!order.contains(folder))
            order.append(folder);
    return order;
}

std::optional<QString> resumeTarget(const std::optional<QString>& resumePath,
                                    const std::optional<QString>& currentPath)
{
    if (!resumePath || (currentPath && *currentPath == *resumePath))
        return std::nullopt;
    return resumePath;
}

std::optional<qint64> parseDropIndex(const QByteArray& data)
{
    // Stateless makes the decoder report a sequence cut off at the end of the data as an error,
    // instead of keeping it for a next call that never comes.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decode(data);
    if (decode.hasError() || text.isEmpty())
        return std::nullopt;
    qsizetype i = 0;
    const bool negative = text[0] == u'-';
    if (text[0] == u'+' || text[0] == u'-')
        ++i;
    // A sign alone is not a number; without this check the loop would not run and "-" would be
    // read as 0.
    if (i == text.size())
        return std::nullopt;
    // Accumulate towards the negative side, which holds one more value than the positive one.
    qint64 value = 0;
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Tests before multiplying, because signed overflow is undefined. The division rounds
        // towards zero, which gives the lowest value that still has room for the digit. With
        // -922337203685477580 so far, an 8 just fits and a 9 is refused.
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // The lowest value has no positive counterpart, so negating it would overflow.
    // "-9223372036854775808" is accepted above, while the same digits without the minus give none.
    if (value == lowest)
        return std::nullopt;
    return -value;
}

bool isCurrentName(PlayMode mode, const std::optional<QString>& tagName, const QString& name,
                   Qt::CaseSensitivity sensitivity)
{
    // The mode is checked first, so a name left over from an earlier playlist marks no row while a
    // folder is playing.
    return mode == PlayMode::tag && tagName && tagName->compare(name, sensitivity) == 0;
}

bool isCurrentFolder(PlayMode mode, const std::optional<QString>& root, const QString& folder)
{
    return mode == PlayMode::folder && root && *root == folder;
}

QString folderTitle(const QString& folder, std::optional<int> count)
{
    const QString name = lastComponent(folder);
    return count ? countForm(name, *count) : name;
}

std::optional<StarRow> starRow(int rating, const QHash<QString, int>& tagCounts)
{
    if (rating < 1 || rating > 5)
        return std::nullopt;
    const QString label = starLabel(rating);
    const int count = tagCounts.value(label, 0);
    // Ratings without videos give no row, so the caller can run through all five and append only
    // what comes back.
    if (count < 1)
        return std::nullopt;
    return StarRow{label, countForm(QString(rating, QChar(0x2605)), count),
                   QStringLiteral("Play every video rated ") + QString::number(rating) +
                       QStringLiteral(" stars")};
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

// A recent folder that is already pinned gets neither Pin nor Unpin; it is unpinned from its row
// in the Pinned section.
QList<MenuEntry> folderMenu(const QString& folder, bool pinned, const QStringList& pinnedFolders)
{
    QList<MenuEntry> menu{
        MenuEntry::item(QStringLiteral("Train Tags in This Folder…"), QStringLiteral("trainFolder"), folder),
        MenuEntry::item(QStringLiteral("Tag from Metadata…"), QStringLiteral("autoTag"), folder),
        MenuEntry::item(QStringLiteral("Tag All Videos…"), QStringLiteral("tagAll"), folder),
        MenuEntry::item(QStringLiteral("Find Missing Files in This Folder…"), QStringLiteral("findMissing"),
                        folder)};
    if (pinned)
        menu.append(MenuEntry::item(QStringLiteral("Unpin"), QStringLiteral("unpin"), folder));
    else if (!pinnedFolders.contains(folder))
        menu.append(MenuEntry::item(QStringLiteral("Pin"), QStringLiteral("pin"), folder));
    return menu;
}

QList<MenuEntry> tagMenu(const QString& tag, const QStringList& headingNames,
                         const QHash<QString, QString>& groups)
{
    MenuEntry fileUnder;
    fileUnder.kind = MenuEntry::Kind::submenu;
    fileUnder.text = QStringLiteral("File under");
    // The submenu's headings carry the heading as their argument, unlike the other entries here,
    // which carry the tag. The tag itself reaches trigger as the subject.
    fileUnder.entries = fileUnderMenu(tag, headingNames, groups);
    return {
        MenuEntry::item(QStringLiteral("Play ") + quoted(tag), QStringLiteral("play"), tag),
        MenuEntry::separator(),
        MenuEntry::item(QStringLiteral("Train Tags from ") + quoted(tag), QStringLiteral("train"), tag),
        MenuEntry::item(QStringLiteral("Gather into Folder…"), QStringLiteral("gather"), tag),
        MenuEntry::separator(),
        MenuEntry::item(QStringLiteral("Rename ") + quoted(tag) + QStringLiteral("…"),
                        QStringLiteral("rename"), tag),
        fileUnder,
        MenuEntry::item(QStringLiteral("Remove Tag from Videos…"), QStringLiteral("takeOff"), tag),
    };
}

QList<MenuEntry> fileUnderMenu(const QString& tag, const QStringList& headingNames,
                               const QHash<QString, QString>& groups)
{
    // The tag is looked up lower-cased, but its heading is compared exactly. For "Paris" with
    // "paris" filed under "Place", the entry "Place" is disabled, the other headings can be
    // chosen, and "Nothing" is offered.
    const auto current = groups.constFind(tag.toLower());
    QList<MenuEntry> menu;
    for (const QString& heading : headingNames)
        menu.append(MenuEntry::item(heading, QStringLiteral("fileUnder"), heading,
                                    current == groups.cend() || current.value() != heading));
    if (!headingNames.isEmpty())
        menu.append(MenuEntry::separator());
    menu.append(MenuEntry::item(QStringLiteral("New Heading…"), QStringLiteral("newHeading")));
    if (current != groups.cend())
        menu.append(MenuEntry::item(QStringLiteral("Nothing"), QStringLiteral("noHeading")));
    return menu;
}

// Has no entries for training, renaming, filing or removing, since those work on tags and a
// reading comes from the file; the inert last line tells the user so.
QList<MenuEntry> readingMenu(const QString& value)
{
    MenuEntry note;
    note.kind = MenuEntry::Kind::inert;
    note.text = QStringLiteral("Read from the file — not a tag");
    note.enabled = false;
    return {
        MenuEntry::item(QStringLiteral("Play ") + quoted(value), QStringLiteral("play"), value),
        MenuEntry::separator(),
        MenuEntry::item(QStringLiteral("Gather into Folder…"), QStringLiteral("gather"), value),
        MenuEntry::separator(),
        note,
    };
}

QList<MenuEntry> personMenu(const QString& name)
{
    return {
        MenuEntry::item(QStringLiteral("Play ") + quoted(name), QStringLiteral("play"), name),
        MenuEntry::separator(),
        MenuEntry::item(QStringLiteral("Train Tags from ") + quoted(name), QStringLiteral("train"), name),
        MenuEntry::item(QStringLiteral("Gather into Folder…"), QStringLiteral("gather"), name),
        MenuEntry::separator(),
        MenuEntry::item(QStringLiteral("Remove Name from Videos…"), QStringLiteral("takeOff"), name),
    };
}

QStringList videosCarrying(const QHash<QString, QStringList>& tags, const QString& name)
{
    QStringList keys;
    // The name has to match a whole tag: "anna" finds "Anna" but not "Annabel". A QHash has no
    // fixed order, so callers cannot rely on the order of the result.
    for (auto it = tags.cbegin(); it != tags.cend(); ++it)
        if (it.value().contains(name, Qt::CaseInsensitive))
            keys.append(it.key());
    return keys;
}

QString trainingLabel(const QString& name)
{
    return QStringLiteral("for ") + quoted(name);
}

QString newHeadingQuestion(const QString& tag)
{
    return QStringLiteral("What kind of thing is ") + quoted(tag) +
           QStringLiteral("? (Place, Person, Event…)");
}

std::optional<QString> headingFromAnswer(const QString& answer)
{
    // Narrows a half-open range from both ends; the start < end tests stop the two loops from
    // crossing on a blank answer. "  New York " keeps its inner space and gives "New York".
    qsizetype start = 0, end = answer.size();
    while (start < end && isSpaceOrTab(answer[start]))
        ++start;
    while (end > start && isSpaceOrTab(answer[end - 1]))
        --end;
    if (start == end)
        return std::nullopt;
    return answer.sliced(start, end - start);
}

} // namespace brc::LibrarySidebar
