#pragma once
// What the user taught the program, as labelled examples for the trained heads: typed tags are
// positives; rejected suggestions and the exclusive orientation pair give negatives; hidden videos
// give nothing. For each labelled video, the hashes of the frames its Safe/NSFW analysis stored.

#include "suggestions/SuggestionStore.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace brc {

struct TrainingSet {
    std::map<QString, std::map<QString, bool>> labels;   // tag → video key → carries it
    std::map<QString, std::vector<QString>> frameHashes; // video key → frame hashes
    QStringList missing;                                 // labelled videos without analysed frames
    int inScope = 0;
};

// `frameHashesOf` gives the stored frame hashes of a video key (empty without a record).
TrainingSet buildTrainingSet(const std::optional<QSet<QString>>& scope,
                             const QHash<QString, QStringList>& tags, const QSet<QString>& hidden,
                             const std::vector<std::tuple<QString, QString, SuggestionVerdict>>& decided,
                             const std::function<std::vector<QString>(const QString&)>& frameHashesOf);

} // namespace brc
