#pragma once
// The records that pass between the views, the analysis engine and the built-in classifier when
// tags are suggested: the neighbour prior handed in with a suggestion request, and what the
// frames showed of each suggested tag (for the evidence journal).

#include <QString>
#include <map>
#include <optional>
#include <vector>

namespace brc {

// The bonus the tags of videos added about the same time give the same tags (tag → bonus).
struct NeighbourPrior {
    std::map<QString, double> bonus;
    int neighbours = 0;
    std::map<QString, int> support;
    bool operator==(const NeighbourPrior&) const = default;
};

// What the frames of one video showed of each suggested tag: the times of the frames that had a
// vector, and per tag the bar and the (time, margin) of each frame that reached it.
struct SuggestionSightings {
    struct Sighting {
        double bar = 0;
        std::vector<std::pair<double, double>> hits; // (at, margin)
        bool operator==(const Sighting&) const = default;
    };
    std::vector<double> times;
    std::map<QString, Sighting> tags;
    bool operator==(const SuggestionSightings&) const = default;
};

} // namespace brc
