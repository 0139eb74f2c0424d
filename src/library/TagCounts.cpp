/*
 * Turns the lists held per video into the counts and orders that views show. Tags take two steps:
 * countTagSpellings counts exact spellings from either kind of store, and tallyTags folds those
 * counts by identity and picks the spelling to show. Readings take one step, since countReadings
 * folds while it walks the videos. Hash order is arbitrary, so equal candidates are settled by
 * code point order to keep the outcome independent of it.
 */
#include "TagCounts.h"

#include "TagNames.h"
#include "TextFormat.h"
#include "TextOrder.h"

#include <algorithm>
#include <utility>
#include <vector>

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

QHash<QString, int> countTagSpellings(const TagTable& tags, const QSet<QString>& hidden)
{
    // Counted by number; the hidden videos, a few at most, are taken off again by key.
    std::vector<int> byNumber(TagNames::count());
    for (auto it = tags.cbegin(); it != tags.cend(); ++it) {
        const TagTable::Tags list = it.value();
        for (qsizetype i = 0; i < list.size(); ++i)
            ++byNumber[list.number(i)];
    }
    for (const QString& key : hidden) {
        const TagTable::Tags list = tags.tags(key);
        for (qsizetype i = 0; i < list.size(); ++i)
            --byNumber[list.number(i)];
    }
    // Numbers that no counted video uses end at 0 and are skipped, so the result, like that of the
    // other overload, holds no spelling with a zero count.
    QHash<QString, int> counts;
    for (size_t number = 0; number < byNumber.size(); ++number)
        if (byNumber[number] > 0)
            counts.insert(TagNames::name(std::uint32_t(number)), byNumber[number]);
    return counts;
}

TagTally tallyTags(const QHash<QString, int>& spellings, QHash<QString, QString>& identities)
{
    TagTally tally;
    QHash<QString, int> counts;       // by identity
    QHash<QString, int> displayCount; // videos of the shown spelling, by identity
    tally.display.reserve(spellings.size());
    for (auto it = spellings.cbegin(); it != spellings.cend(); ++it) {
        auto known = identities.constFind(it.key());
        if (known == identities.cend())
            known = identities.insert(it.key(), tagIdentity(it.key()));
        // This reference points into identities, where a later insert may move the entries, so it
        // must not be kept beyond this round of the loop.
        const QString& low = known.value();
        counts[low] += it.value();
        auto shown = tally.display.find(low);
        // If "Dog" with 3 and "dog" with 5 share an identity, the count becomes 8 and "dog" is
        // shown, whichever is met first. With 5 each, "Dog" is shown, because "D" comes before "d"
        // in code point order.
        if (shown == tally.display.end()) {
            tally.display.insert(low, it.key());
            displayCount.insert(low, it.value());
        } else if (int& best = displayCount[low];
                   it.value() > best || (it.value() == best && codePointLess(it.key(), *shown))) {
            *shown = it.key();
            best = it.value();
        }
    }

    tally.counts.reserve(counts.size());
    std::vector<std::pair<QString, int>> pairs;
    pairs.reserve(size_t(counts.size()));
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        // A spelling has one identity, so two identities cannot show the same spelling and no
        // insert here overwrites another.
        tally.counts.insert(tally.display.value(it.key()), it.value());
        pairs.emplace_back(it.key(), it.value());
    }
    // Count descending, ties by the identity in code point order.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second)
            return a.second > b.second;
        return codePointLess(a.first, b.first);
    });
    tally.popular.reserve(qsizetype(pairs.size()));
    for (const auto& pair : pairs)
        tally.popular.append(tally.display.value(pair.first));
    QStringList lows = tally.display.keys();
    std::sort(lows.begin(), lows.end(), codePointLess);
    tally.sorted.reserve(lows.size());
    for (const QString& low : std::as_const(lows))
        tally.sorted.append(tally.display.value(low));
    return tally;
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
            // A fresh entry has count 0 and takes the first text it meets. When one video lists
            // two spellings of a reading, the second has an equal key, not a smaller one, so the
            // earlier in its list stays.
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
