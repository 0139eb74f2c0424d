#pragma once
// Rebuilds the evidence for one suggested tag from a video's embedded frames: which source
// proposed it, how many frames agreed over which bar, which prompt phrase won against which
// background phrase (zero-shot) and the strongest frames. Pure: reads only its arguments.

#include "suggestions/PromptTable.h"
#include "suggestions/SuggestionExplanation.h"
#include "suggestions/TrainedHeads.h"

#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <vector>

namespace brc {

namespace SuggestionWhy {

struct Frame {
    std::vector<float> vector;
    QString hash;
    double at = 0;
};

// The faces found in one sampled frame: its time and, per named person they match, the best
// similarity (only people over the face model's threshold).
struct FaceSighting {
    double at = 0;
    std::map<QString, double> people;
    bool operator==(const FaceSighting&) const = default;
};

// What was seen of the look-alike and face sources, kept from the suggestion pass: the mean
// direction of each tag's tagged videos (TagPrototypes) and the faces of each frame.
struct Seen {
    std::map<QString, std::vector<double>> prototypes;
    std::vector<FaceSighting> faces;
};

// The probability a trained head must reach in a frame for that frame to agree with it.
inline constexpr double headCutOff = 0.5;

// The frame of the video closest to a tag's look-alike neighbours (the highest cosine similarity
// to the prototype), as a hit with that similarity; none without a frame of the prototype's width.
std::optional<SuggestionExplanation::Hit> closestFrame(const std::vector<Frame>& frames,
                                                       const std::vector<double>& prototype);
// The frames where a face of `person` was found, each with its similarity, strongest first.
std::vector<SuggestionExplanation::Hit> faceHits(const std::vector<FaceSighting>& faces,
                                                 const QString& person);
// The frames whose probability under the head reaches headCutOff, strongest first.
std::vector<SuggestionExplanation::Hit> headHits(const std::vector<Frame>& frames, const LogisticHead& head);

// The explanation of `tag` from `source` over the frames; none without frames, for a zero-shot
// tag the table does not know, or when no frame could be scored. A "trained" source without a
// head is explained as zero-shot. Without a table only the head, library and face sources explain;
// their hits come from the head, and from `seen` for the look-alike and face sources.
std::optional<SuggestionExplanation>
explain(const PromptTable* table, const QString& tag, const QString& source, const std::vector<Frame>& frames,
        const QStringList& learnedFrom, const std::optional<LogisticHead>& head, std::optional<float> bar,
        const std::optional<QString>& person, const Seen& seen = {});

} // namespace SuggestionWhy

} // namespace brc
