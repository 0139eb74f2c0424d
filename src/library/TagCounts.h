#pragma once
// The counts the views show of a profile's tags and readings, as pure functions of the stores
// and the hidden set, so that a worker can build them for a large library before the GUI thread
// takes it in.

#include "TagStore.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace brc {

// How many videos that are not hidden carry each spelling of a tag.
QHash<QString, int> countTagSpellings(const TagStore& tags, const QSet<QString>& hidden);

struct ReadingCounts {
    // Videos that are not hidden per reading, under the spelling of the video whose key comes
    // first in code point order.
    QHash<QString, int> counts;
    QStringList sorted; // those spellings, ordered by their lower-cased text in code point order
    bool operator==(const ReadingCounts&) const = default;
};
ReadingCounts countReadings(const QHash<QString, QStringList>& byKey, const QSet<QString>& hidden);

} // namespace brc
