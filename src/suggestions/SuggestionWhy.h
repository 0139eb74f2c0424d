#pragma once
// Rebuilds the evidence for one suggested tag from a video's embedded frames: which source
// proposed it, how many frames agreed over which bar, which prompt phrase won against which
// background phrase (zero-shot) and the strongest frames. Pure: reads only its arguments.

#include "suggestions/PromptTable.h"
#include "suggestions/SuggestionExplanation.h"
#include "suggestions/TrainedHeads.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace brc {

namespace SuggestionWhy {

struct Frame {
    std::vector<float> vector;
    QString hash;
    double at = 0;
};

// The explanation of `tag` from `source` over the frames; none without frames, for a zero-shot
// tag the table does not know, or when no frame could be scored. A "trained" source without a
// head is explained as zero-shot. Without a table only the head, library and face sources explain.
std::optional<SuggestionExplanation> explain(const PromptTable* table, const QString& tag,
                                             const QString& source, const std::vector<Frame>& frames,
                                             const QStringList& learnedFrom,
                                             const std::optional<LogisticHead>& head,
                                             std::optional<float> bar, const std::optional<QString>& person);

} // namespace SuggestionWhy

} // namespace brc
