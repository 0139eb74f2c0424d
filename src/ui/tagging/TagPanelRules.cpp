#include "TagPanelRules.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>

namespace brc {

QStringList sharedTagsOf(const QList<QStringList>& lists)
{
    if (lists.isEmpty())
        return {};
    QHash<QString, int> holders;
    QHash<QString, QString> spelling;
    for (const QStringList& list : lists) {
        QSet<QString> seen;
        for (const QString& tag : list) {
            const QString lower = tag.toLower();
            if (seen.contains(lower))
                continue;
            seen.insert(lower);
            ++holders[lower];
            if (!spelling.contains(lower))
                spelling.insert(lower, tag);
        }
    }
    QStringList common;
    for (auto it = holders.cbegin(); it != holders.cend(); ++it) {
        if (it.value() == lists.size())
            common.append(it.key());
    }
    // QString's operator< compares UTF-16 code units, which is the plain order asked for here.
    std::sort(common.begin(), common.end());
    QStringList result;
    result.reserve(common.size());
    for (const QString& lower : common)
        result.append(spelling.value(lower));
    return result;
}

QStringList withTypedTags(QStringList current, const QStringList& items)
{
    for (const QString& item : items) {
        if (!current.contains(item, Qt::CaseInsensitive))
            current.append(item);
    }
    return current;
}

QString tagPanelTitle(const QStringList& targets, int pickedCount)
{
    if (pickedCount >= 2)
        return QStringLiteral("Tagging %1 videos").arg(targets.size());
    if (targets.isEmpty())
        return QStringLiteral("Nothing to tag");
    return QFileInfo(targets.first()).fileName();
}

ProfileTagLists profileTagLists(const QStringList& userTags, const QStringList& shared)
{
    ProfileTagLists lists;
    for (const QString& tag : userTags) {
        if (shared.contains(tag))
            lists.own.append(tag);
        else
            lists.others.append(tag);
    }
    return lists;
}

QString sharedCountText(int shared)
{
    return QStringLiteral("%1 on this video").arg(shared);
}

} // namespace brc
