#pragma once
// Turns the frame vectors of one video into the short ranked list of tag ideas the tag panel shows
// as chips, merging four sources: the zero-shot prompt table ("zeroshot"), the profile's trained
// heads ("trained"), prototypes of the library's tagged videos ("library") and named faces
// ("face"). At most one of the exclusive orientation pair is ever suggested. Stateless.

#include "analysis/SuggestionRecords.h"
#include "suggestions/PromptTable.h"
#include "suggestions/TagPriors.h"
#include "suggestions/TagPrototypes.h"
#include "suggestions/TrainedHeads.h"

#include <QJsonObject>
#include <map>
#include <optional>
#include <vector>

namespace brc {

namespace TagSuggester {

struct Candidate {
    QString tag;
    double confidence = 0; // rounded to 4 decimals
    int frames = 0;
    QString source; // "zeroshot", "trained", "library", "face"
    QJsonObject toJson() const
    {
        return {{"tag", tag}, {"confidence", confidence}, {"frames", frames}, {"source", source}};
    }
    bool operator==(const Candidate&) const = default;
};

struct Inputs {
    const PromptTable* table =
        nullptr; // none: the zero-shot source and the table's orientation rule are silent
    std::vector<std::vector<float>> frames;
    TrainedHeads heads;
    bool orientation = false;
    std::optional<float> margin;
    std::vector<TagPrototypes::Prototype> prototypes;
    std::optional<std::vector<double>> baseline;
    double prototypeBar = TagPrototypes::defaultBar; // the installed image model's (TagPrototypes::barOf)
    std::map<QString, double> faces;                 // person → best similarity
    TagPriors priors;
    NeighbourPrior neighbours;
    int limit = 8;
};

std::vector<Candidate> suggest(const Inputs& inputs);
std::optional<Candidate> resolveOrientationPair(const PromptTable* table,
                                                const std::vector<std::vector<float>>& frames,
                                                const TrainedHeads& heads, int required);

} // namespace TagSuggester

} // namespace brc
