#include "TagCounts.h"

#include "TextFormat.h"
#include "TextOrder.h"

#include <algorithm>

namespace brc {

QHash<QString, int> countTagSpellings(const TagStore& tags, const QSet<QString>& hidden)
{
    // Most videos share a few hundred spellings: each is counted by hash.
    QHash<QString, int> counts;
    const bool anyHidden = !hidden.isEmpty();
    for (auto it = tags.cbegin(); it != tags.cend(); ++it) {
        if (anyHidden && hidden.contains(it.key()))
            continue;
        for (const QString& tag : it.value())
            ++counts[tag];
    }
    return counts;
}

ReadingCounts countReadings(const QHash<QString, QStringList>& byKey, const QSet<QString>& hidden)
{
    // The spelling shown is the one of the first video in key order: each reading keeps the
    // smallest key that carries it, instead of sorting every key of the library.
    struct Seen {
        int count = 0;
        QString key;
        QString text;
    };
    QHash<QString, Seen> seen;
    QHash<QString, QString> identities; // each distinct spelling is lower-cased once
    for (auto it = byKey.cbegin(); it != byKey.cend(); ++it) {
        if (hidden.contains(it.key()))
            continue;
        for (const QString& text : it.value()) {
            auto identity = identities.constFind(text);
            if (identity == identities.cend())
                identity = identities.insert(text, tagIdentity(text));
            Seen& entry = seen[identity.value()];
            if (entry.count++ == 0 || codePointLess(it.key(), entry.key)) {
                entry.key = it.key();
                entry.text = text;
            }
        }
    }
    ReadingCounts result;
    QStringList lows = seen.keys();
    std::sort(lows.begin(), lows.end(), codePointLess);
    result.counts.reserve(seen.size());
    result.sorted.reserve(lows.size());
    for (const QString& low : std::as_const(lows)) {
        const Seen& entry = seen[low];
        result.counts.insert(entry.text, entry.count);
        result.sorted.append(entry.text);
    }
    return result;
}

} // namespace brc
