#include "ShareLayout.h"

#include "library/TextFormat.h"
#include "library/TextOrder.h"

#include <algorithm>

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

bool isTagsFileName(const QString& name)
{
    return name.startsWith(QLatin1String(tagsFilePrefix)) && name.endsWith(QLatin1String(tagsFileSuffix));
}

bool isSafeMemberPath(const QString& path)
{
    if (path.isEmpty() || path.startsWith(u'/'))
        return false;
    for (const QChar c : path)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    for (const QStringView component : QStringView(path).split(u'/'))
        if (component.isEmpty() || component == u"." || component == u"..")
            return false;
    return true;
}

ShareGrouping groupTagsByShare(const TagStore& tags)
{
    ShareGrouping grouping;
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
        grouping[key.first(slash)].insert(path, it.value());
    }
    return grouping;
}

QStringList sharesOf(const TagStore& tags)
{
    QStringList shares = groupTagsByShare(tags).keys();
    std::sort(shares.begin(), shares.end(), codePointLess);
    return shares;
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
