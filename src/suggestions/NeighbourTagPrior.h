#pragma once
// The neighbour tag prior: the tags of videos added to the library at about the same time as the
// current one (within six hours, or on the same calendar day) give the same tags a small bonus in
// its suggestions. Off unless BRC_NEIGHBOUR_PRIOR (or the settings key "neighbours") says on.

#include "analysis/SuggestionRecords.h"
#include "library/Support.h"

#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace brc {

// BRC_NEIGHBOUR_PRIOR lower-cased when not empty, else the settings key "neighbours": on for
// "on", "1" or "yes".
bool neighbourPriorEnabled(const std::optional<QString>& environment, const SettingsMap& settings);

struct NeighbourPriorOptions {
    int limit = 40;        // neighbours used at most
    int saturation = 3;    // neighbours carrying a tag for its full bonus
    double window = 21600; // seconds either side
    double weight = 0.0033;
    int minimum = 2;                              // fewer candidates give no prior
    QTimeZone zone = QTimeZone::systemTimeZone(); // the calendar days are judged in
};

// `dates`: (video path, date added in seconds since 1970) of the library; `tagsOf` reads a
// video's tags by path.
NeighbourPrior neighbourTagPrior(const std::vector<std::pair<QString, double>>& dates, const QString& current,
                                 double currentDate, const std::function<QStringList(const QString&)>& tagsOf,
                                 const NeighbourPriorOptions& options = {});

} // namespace brc
