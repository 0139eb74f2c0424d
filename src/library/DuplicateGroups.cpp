/*
 * Groups the keys of a fingerprint index into sets of duplicates, and names a scan after its
 * folders. Keys are gathered by fp first, then split by full where that is known; keepGroup drops
 * sets under two.
 */
#include "DuplicateGroups.h"

#include "TextOrder.h"

#include <algorithm>
#include <map>

namespace brc {

namespace {

void keepGroup(QList<QStringList>& groups, QStringList keys)
{
    if (keys.size() < 2)
        return;
    std::sort(keys.begin(), keys.end(), codePointLess);
    groups.append(std::move(keys));
}

} // namespace

QList<QStringList> duplicateGroups(const QHash<QString, PrintEntry>& index, bool verifiedOnly)
{
    QHash<QString, QStringList> byPrint;
    for (auto it = index.cbegin(); it != index.cend(); ++it)
        if (!it.value().fp.isEmpty())
            byPrint[it.value().fp].append(it.key());

    QList<QStringList> groups;
    for (auto it = byPrint.cbegin(); it != byPrint.cend(); ++it) {
        if (it.value().size() < 2)
            continue;
        std::map<QString, QStringList> byFull; // ordered, so that a split is the same every run
        QStringList unverified;
        for (const QString& key : it.value()) {
            const std::optional<QString>& full = index.value(key).full;
            if (full)
                byFull[*full].append(key);
            else
                unverified.append(key);
        }
        // At most one full value, so nothing tells the keys apart: A and B sharing one and C
        // without any stay a group of three.
        if (!verifiedOnly && byFull.size() <= 1) {
            keepGroup(groups, it.value());
            continue;
        }
        // With A and B under one full value, C under another, and D and E without, this keeps A+B
        // and drops C; D+E follow unless verifiedOnly.
        for (auto& [full, keys] : byFull)
            keepGroup(groups, keys);
        if (!verifiedOnly)
            keepGroup(groups, unverified);
    }
    // The hash gives no fixed order; keepGroup left each list sorted and non-empty, so first() is
    // its smallest key.
    std::sort(groups.begin(), groups.end(),
              [](const QStringList& a, const QStringList& b) { return codePointLess(a.first(), b.first()); });
    return groups;
}

QString defaultScanName(const QStringList& folders)
{
    if (folders.isEmpty())
        return QStringLiteral("New Scan");
    QString first = folders.first();
    // "/media/films//" becomes "films"; the size test keeps "/" whole.
    while (first.size() > 1 && first.endsWith(u'/'))
        first.chop(1);
    const qsizetype slash = first.lastIndexOf(u'/');
    QString name = slash < 0 || first.size() == 1 ? first : first.sliced(slash + 1);
    if (folders.size() > 1)
        name += QStringLiteral(" + ") + QString::number(folders.size() - 1);
    return name;
}

} // namespace brc
