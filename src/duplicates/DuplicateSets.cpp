#include "DuplicateSets.h"

#include "Fingerprints.h"
#include "library/DuplicateGroups.h"
#include "library/TextOrder.h"

#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>

namespace brc {

namespace {

constexpr double nearSeconds = 2.0;

bool isTagged(const QString& key, const TagsOf& tagsOf)
{
    return !tagsOf(key).isEmpty();
}

double timeOf(const QString& key, const QHash<QString, PrintEntry>& prints)
{
    const auto it = prints.constFind(key);
    return it == prints.cend() ? 0.0 : it->mtime;
}

qsizetype characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// Fewer characters first; equal lengths by the canonically composed texts in code-point order.
bool shorterKey(const QString& a, const QString& b)
{
    const qsizetype la = characterCount(a);
    const qsizetype lb = characterCount(b);
    if (la != lb)
        return la < lb;
    return codePointLess(a.normalized(QString::NormalizationForm_C),
                         b.normalized(QString::NormalizationForm_C));
}

QString shortestOf(const QStringList& keys)
{
    return *std::min_element(keys.begin(), keys.end(), shorterKey);
}

QString trimSpacesAndTabs(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.sliced(start, end - start);
}

} // namespace

QString keepPolicyTitle(KeepPolicy policy)
{
    switch (policy) {
    case KeepPolicy::taggedCopy:
        return QStringLiteral("Tagged Copy");
    case KeepPolicy::oldestCopy:
        return QStringLiteral("Oldest Copy");
    case KeepPolicy::shortestPath:
        return QStringLiteral("Shortest Path");
    }
    return {};
}

Keeper pickKeeper(const QStringList& keys, const TagsOf& tagsOf, const QHash<QString, PrintEntry>& prints)
{
    if (keys.isEmpty())
        return {};
    QStringList tagged;
    for (const QString& key : keys)
        if (isTagged(key, tagsOf))
            tagged.append(key);
    if (tagged.size() == 1)
        return {tagged.first(), keepReason::hasTags};
    const QStringList& candidates = tagged.size() >= 2 ? tagged : keys;
    double oldest = timeOf(candidates.first(), prints);
    for (const QString& key : candidates)
        oldest = std::min(oldest, timeOf(key, prints));
    QStringList near;
    for (const QString& key : candidates)
        if (std::abs(timeOf(key, prints) - oldest) < nearSeconds)
            near.append(key);
    if (near.size() == 1)
        return {near.first(), tagged.size() >= 2 ? keepReason::oldestOfTagged : keepReason::oldest};
    return {shortestOf(near), keepReason::shortestPath};
}

QString policyKeeper(KeepPolicy policy, const QStringList& keys, const TagsOf& tagsOf,
                     const QHash<QString, PrintEntry>& prints)
{
    if (keys.isEmpty())
        return {};
    switch (policy) {
    case KeepPolicy::taggedCopy:
        for (const QString& key : keys)
            if (isTagged(key, tagsOf))
                return key;
        return pickKeeper(keys, tagsOf, prints).key;
    case KeepPolicy::oldestCopy: {
        QString best = keys.first();
        for (const QString& key : keys)
            if (timeOf(key, prints) < timeOf(best, prints))
                best = key;
        return best;
    }
    case KeepPolicy::shortestPath:
        return shortestOf(keys);
    }
    return keys.first();
}

void keepCopy(DupeGroup& group, const QString& keeper, const QString& why)
{
    group.keeper = keeper;
    group.why = why;
    group.doomed = group.keys;
    group.doomed.removeAll(keeper);
    group.reclaim = group.size * group.doomed.size();
}

bool pathIsUnder(const QString& path, const QString& folder)
{
    if (path == folder)
        return true;
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    return path.startsWith(prefix);
}

QList<DupeGroup> deriveGroups(const RefreshInput& input, const std::function<QString(const QString&)>& pathOf,
                              const std::function<std::optional<FileFacts>(const QString&)>& facts)
{
    const QList<QStringList> source = input.verifiedOnly ? duplicateGroups(input.prints, true) : input.groups;
    QList<DupeGroup> result;
    for (const QStringList& keys : source) {
        QStringList kept;
        QList<FileFacts> seen;
        for (const QString& key : keys) {
            if (input.spared.contains(key) || input.hidden.contains(key))
                continue;
            const std::optional<FileFacts> file = facts(pathOf(key));
            if (!file)
                continue;
            // One file reached by two paths is not a copy of itself: discarding the "spare"
            // would throw away the keeper.
            if (std::any_of(seen.begin(), seen.end(),
                            [&](const FileFacts& other) { return other.sameFile(*file); }))
                continue;
            seen.append(*file);
            kept.append(key);
        }
        if (kept.size() < 2)
            continue;
        if (!input.folders.isEmpty()) {
            const bool inScan = std::any_of(kept.begin(), kept.end(), [&](const QString& key) {
                const QString path = pathOf(key);
                return std::any_of(input.folders.begin(), input.folders.end(),
                                   [&](const QString& folder) { return pathIsUnder(path, folder); });
            });
            if (!inScan)
                continue;
        }
        DupeGroup group;
        group.id = kept.first();
        group.keys = kept;
        const auto first = input.prints.constFind(kept.first());
        group.size = first == input.prints.cend() ? 0 : first->size;
        group.reclaim = group.size * (kept.size() - 1);
        group.verified =
            !input.prints.isEmpty() && std::all_of(kept.begin(), kept.end(), [&](const QString& key) {
                const auto it = input.prints.constFind(key);
                return it != input.prints.cend() && it->full.has_value();
            });
        result.append(std::move(group));
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const DupeGroup& a, const DupeGroup& b) { return a.reclaim > b.reclaim; });
    return result;
}

QList<DupeGroup> filterGroups(const QList<DupeGroup>& groups, const QString& filter,
                              const std::function<QString(const QString&)>& pathOf)
{
    const QString needle = trimSpacesAndTabs(filter).toLower();
    if (needle.isEmpty())
        return groups;
    QList<DupeGroup> shown;
    for (const DupeGroup& group : groups)
        if (std::any_of(group.keys.begin(), group.keys.end(),
                        [&](const QString& key) { return pathOf(key).toLower().contains(needle); }))
            shown.append(group);
    return shown;
}

} // namespace brc
