#pragma once
// What the two training buttons of the Tag Profiles window gather and what they report: the
// Safe/NSFW examples taken from the analysis records, the count of tagged videos per tag that
// still need an analysis, and the notices that sum up a training run. Pure functions.

#include "analysis/EngineResult.h"
#include "analysis/VideoAnalysis.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <map>
#include <utility>
#include <vector>

namespace brc {

// A head needs this many yes and this many no examples before it can be fitted.
inline constexpr int trainingThreshold = 4;

struct TrainingNotice {
    QString title;
    QString detail;
    bool operator==(const TrainingNotice&) const = default;
};

// The Safe/NSFW examples of the open profile: every video the user marked Safe or NSFW whose
// analysis stored frames (true for NSFW), and how many marked videos have no frames yet.
struct NsfwExamples {
    std::map<QString, bool> labels;
    std::map<QString, QStringList> frameHashes;
    int unclassified = 0;
};
NsfwExamples collectNsfwExamples(const QHash<QString, VideoAnalysis>& records);

// For each tag, how many of its labelled videos (yes and no alike) are in `unanalysed`; tags
// without such a video are left out. Largest count first, equal counts by tag.
std::vector<std::pair<QString, int>> skippedCounts(const std::map<QString, std::map<QString, bool>>& labels,
                                                   const QStringList& unanalysed);

// A number in the shortest form that reads back as the same double, with at least one decimal
// ("0.75", "1.0").
QString shortestDecimal(double value);

// What the held-out check of a fit found, with how many examples it rests on: "precision 0.75 and
// recall 0.5 on 3 held-out videos" (`noun` names one example); "–" for a missing number.
QString heldOutText(const HeadFitOutcome& outcome, const QString& noun);

TrainingNotice tagHeadsNotice(const std::vector<TrainedHeadFit>& fits,
                              const std::vector<std::pair<QString, int>>& skipped);
TrainingNotice nsfwBoundaryNotice(const NsfwCorrectionFit& fit, int unclassified);

// The notices of a button pressed with nothing to learn from, and of a failed run.
TrainingNotice nothingToTrainTagsNotice();
TrainingNotice nothingToTrainNsfwNotice();
TrainingNotice trainingFailedNotice(const QString& description);

} // namespace brc
