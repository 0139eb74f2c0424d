#pragma once
// What a profile's bundle folder holds of its tags and readings, read in one go so that the
// read can run away from the GUI thread (it takes seconds for a million videos).

#include "JsonFile.h"
#include "JsonSalvage.h"
#include "MetadataFacts.h"
#include "TagCounts.h"
#include "TagTable.h"

#include <optional>

namespace brc {

struct ProfileFiles {
    TagTable tags;                 // keyed by video key, every list clean
    bool tagsRead = false;         // tags.json was there and read, whole or in part
    bool tagsNeedCleaning = false; // the file differs from `tags`: it is written again
    Damage tagsDamage;
    std::optional<FileStamp> tagsStamp;      // the file's stamp when it holds exactly `tags`
    std::optional<QSet<QString>> volumeKeys; // volumeKeysOf(tags), when the reader built it
    MetadataFacts facts;
    Damage readingsDamage;
    // The counts of `tags` and `facts` for the hidden set `countedHidden`, when the reader built
    // them (see countProfileFiles); the taker uses them only for the same hidden set.
    struct Counts {
        QSet<QString> hidden;
        QHash<QString, int> spellings;
        QHash<QString, QString> identities; // tagIdentity of each spelling in `spellings`
        TagTally tally;                     // of `spellings`
        ReadingCounts readings;
    };
    std::optional<Counts> counts;
};

// Reads tags.json and the readings of the bundle folder leniently. Touches nothing else.
ProfileFiles readProfileFiles(const QString& bundleFolder);
// Builds the counts of what was read, for the hidden set given.
void countProfileFiles(ProfileFiles& files, const QSet<QString>& hidden);

} // namespace brc
