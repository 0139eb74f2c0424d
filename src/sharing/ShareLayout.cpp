/*
 * Builds the relative paths and file names of the share exchange, and splits a tag store keyed by
 * whole video keys into one store per share. Names are joined from fixed prefixes, a slug and a
 * suffix, and taken apart again by length alone, so both sides depend on the same constants.
 * Grouping and share listing put keys through the same path check, so a share is listed only when
 * grouping would give it a store. The functions keep no state between calls.
 */
#include "ShareLayout.h"

#include "library/TextFormat.h"
#include "library/TextOrder.h"

#include <algorithm>
#include <cstring>
#include <ranges>
#include <vector>

namespace brc::share {

QString profileFolder(const QString& profile)
{
    return QLatin1String(hiddenFolderName) + QLatin1Char('/') + slugify(profile);
}

QString tagsFileName(const QString& device)
{
    return QLatin1String(tagsFilePrefix) + slugify(device) + QLatin1String(tagsFileSuffix);
}

QString shareTagsPath(const QString& profile, const QString& device)
{
    return profileFolder(profile) + QLatin1Char('/') + tagsFileName(device);
}

QString stampsFileFor(const QString& tagsFileName)
{
    // Cuts by length without looking at the text, so the name must be one that isTagsFileName
    // accepts: "tags-den.json" gives "stamps-den.json".
    return QLatin1String(stampsFilePrefix) + tagsFileName.sliced(qsizetype(strlen(tagsFilePrefix)));
}

QString deviceOfTagsFile(const QString& tagsFileName)
{
    const qsizetype prefix = qsizetype(strlen(tagsFilePrefix)), suffix = qsizetype(strlen(tagsFileSuffix));
    // "tags-den.json" has 13 characters; less 5 for the prefix and 5 for the suffix, mid(5, 3)
    // gives "den".
    return tagsFileName.mid(prefix, tagsFileName.size() - prefix - suffix);
}

bool isTagsFileName(const QString& name)
{
    // The dash in the prefix keeps the legacy "tags.json" out, and stamps files fail on it too.
    return name.startsWith(QLatin1String(tagsFilePrefix)) && name.endsWith(QLatin1String(tagsFileSuffix));
}

bool isSafeMemberPath(QStringView path)
{
    if (path.isEmpty())
        return false;
    // One pass over the characters: every component between slashes must be non-empty and
    // neither "." nor "..".
    qsizetype componentStart = 0;
    const qsizetype size = path.size();
    const QChar* chars = path.constData();
    // Runs one step past the end, where a made-up slash closes the last component. So "a/" is
    // refused for its empty last component, and "a/../b" at its second slash, where the length is
    // 2 and both characters are dots.
    for (qsizetype i = 0; i <= size; ++i) {
        const char16_t c = i < size ? chars[i].unicode() : u'/';
        if (c < 0x20 || c == 0x7f)
            return false;
        if (c != u'/')
            continue;
        const qsizetype length = i - componentStart;
        // The length is tested first, so no character is read for an empty component, which may
        // begin past the end.
        if (length == 0 || (chars[componentStart] == u'.' &&
                            (length == 1 || (length == 2 && chars[componentStart + 1] == u'.'))))
            return false;
        componentStart = i + 1;
    }
    return true;
}

ShareGrouping groupTagsByShare(const TagStore& tags)
{
    ShareGrouping grouping;
    // Videos lie on a few shares: the stores of the shares met so far are found by a plain
    // comparison, without making a share name per video.
    std::vector<std::pair<QString, TagStore*>> met;
    for (auto it = tags.cbegin(); it != tags.cend(); ++it) {
        const QString& key = it.key();
        if (key.startsWith(u'/'))
            continue;
        const qsizetype slash = key.indexOf(u'/');
        if (slash <= 0)
            continue;
        const QString path = key.sliced(slash + 1);
        if (!isSafeMemberPath(path))
            continue;
        const QStringView share = QStringView(key).first(slash);
        TagStore* store = nullptr;
        for (const auto& [name, found] : met)
            if (name == share) {
                store = found;
                break;
            }
        if (!store) {
            // Taken after the insertion, so this pointer holds for the insert below; only the
            // older ones in `met` may be stale.
            store = &grouping[share.toString()];
            met.clear(); // inserting may have moved the stores met before
            for (auto g = grouping.begin(); g != grouping.end(); ++g)
                met.emplace_back(g.key(), &g.value());
        }
        store->insert(path, it.value());
    }
    return grouping;
}

namespace {

// The same keys as groupTagsByShare takes, without building the groups.
template <class Keys> QStringList sharesOfKeys(const Keys& keys)
{
    QStringList shares;
    for (const QString& key : keys) {
        if (!isVolumeKey(key))
            continue;
        const qsizetype slash = key.indexOf(u'/');
        if (slash <= 0)
            continue;
        const QStringView share = QStringView(key).first(slash);
        // Checked before the path, so once a share is listed its other keys skip the path check; a
        // share whose first key is unsafe can still be added by a later one.
        if (std::any_of(shares.cbegin(), shares.cend(), [&](const QString& known) { return known == share; }))
            continue;
        if (isSafeMemberPath(key.sliced(slash + 1)))
            shares.append(share.toString());
    }
    // A set gives its keys in no fixed order; sorting makes the answer repeatable.
    std::sort(shares.begin(), shares.end(), codePointLess);
    return shares;
}

} // namespace

QStringList sharesOf(const TagStore& tags)
{
    return sharesOfKeys(std::ranges::subrange(tags.keyBegin(), tags.keyEnd()));
}

QStringList sharesOf(const QSet<QString>& volumeKeys)
{
    return sharesOfKeys(volumeKeys);
}

bool dropControlCharacters(QString& tag)
{
    // White space among them (tabs, line breaks) is collapsed by the cleaning that follows.
    const auto control = [](QChar c) {
        // White space is spared because removing it would join words: "a\tb" must not become "ab".
        return (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0)) && !c.isSpace();
    };
    if (std::none_of(tag.cbegin(), tag.cend(), control))
        return false;
    tag.removeIf(control);
    return true;
}

QStringList cleanTagList(const QStringList& tags)
{
    return isCleanTagList(tags) ? tags : splitTagList(tags.join(QLatin1Char(',')));
}

QList<std::pair<QString, int>> sortedTagCounts(const TagStore& tags)
{
    QHash<QString, std::pair<QString, int>> byLower;
    for (const QStringList& list : tags)
        for (const QString& tag : list) {
            auto& row = byLower[tag.toLower()];
            // A count of zero marks a row just made, so "Beach" followed by "beach" gives
            // ("Beach", 2).
            if (row.second == 0)
                row.first = tag;
            ++row.second;
        }
    QStringList lowers = byLower.keys();
    std::sort(lowers.begin(), lowers.end(), codePointLess);
    QList<std::pair<QString, int>> rows;
    rows.reserve(lowers.size());
    for (const QString& lower : std::as_const(lowers))
        rows.append(byLower.value(lower));
    return rows;
}

} // namespace brc::share
