#pragma once
// The counts the views show of a profile's tags and readings, as pure functions of the stores
// and the hidden set, so that a worker can build them for a large library before the GUI thread
// takes it in.

#include "TagStore.h"
#include "TagTable.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace brc {

// How many videos that are not hidden carry each spelling of a tag.
QHash<QString, int> countTagSpellings(const TagStore& tags, const QSet<QString>& hidden);
QHash<QString, int> countTagSpellings(const TagTable& tags, const QSet<QString>& hidden);

// The tags as the views list them, built from the spelling counts. A tag spelled several ways
// shows the spelling most videos carry (of equals, the first in code point order).
struct TagTally {
    QHash<QString, int> counts;      // videos per tag, under its shown spelling
    QHash<QString, QString> display; // the shown spelling of each tag identity
    QStringList popular;             // shown spellings, most videos first
    QStringList sorted;              // shown spellings by identity in code point order
    bool operator==(const TagTally&) const = default;
};
// `identities` remembers the tagIdentity of each spelling seen, so that only new spellings are
// lower-cased; it grows by the spellings met here.
TagTally tallyTags(const QHash<QString, int>& spellings, QHash<QString, QString>& identities);

struct ReadingCounts {
    // Videos that are not hidden per reading, under the spelling of the video whose key comes
    // first in code point order.
    QHash<QString, int> counts;
    QStringList sorted; // those spellings, ordered by their lower-cased text in code point order
    bool operator==(const ReadingCounts&) const = default;
};
ReadingCounts countReadings(const QHash<QString, QStringList>& byKey, const QSet<QString>& hidden);

} // namespace brc
