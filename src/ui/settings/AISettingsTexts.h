#pragma once
// What the AI page of the settings window shows, as pure functions: the feature rows' fixed
// texts, the labels of packs and kept copies, which control a feature row offers for the
// downloader's state, and the rows of the analysis history.

#include "analysis/AnalysisEngine.h"
#include "analysis/JobLedger.h"
#include "modelpacks/AICapability.h"
#include "modelpacks/KeptVersions.h"
#include "modelpacks/ModelDownloader.h"

#include <QString>
#include <optional>
#include <vector>

namespace brc {

struct AIFeatureTexts {
    QString title;
    QString icon; // a file of the icon set
    QString description;
};
AIFeatureTexts aiFeatureTexts(AICapability::Feature feature);

QString aiIntroText(bool anyReady);
// What the installed model files (AICapability::installedModelFiles) are, named for a person:
// "image embedder", "Safe/NSFW classifier", … in the files' order, each once; a file this build
// does not know keeps its own name.
QStringList installedModelTitles(const QStringList& fileNames);
QString modelsFootprintText(std::int64_t bytes);
// The engine in force, as the engine line names it: "built-in" or "python".
QString engineModeName(bool usesBuiltIn);

// A pack as the feature row's pack picker lists it.
QString packLabel(const AIBundle& bundle, bool installed, const std::optional<QString>& problem);
// A kept copy as the kept picker lists it.
QString keptCopyLabel(const StoredVersion& version, bool inUse);

// The controls at the end of a feature row.
struct PackControl {
    enum class Kind {
        none,
        switching,
        removing,
        progress,
        needsList,
        notAvailable,
        incompatible,
        install,
        remove,
        reinstall
    };
    Kind kind = Kind::none;
    QString text;      // what the control reads
    QString help;      // its help text, when it has one
    double value = 0;  // progress, 0 to 1
    QString bytesText; // "<received> of <total>"
    bool operator==(const PackControl&) const = default;
};
QString packControlKindName(PackControl::Kind kind);

// The control for the feature's shown bundle (none when the catalogue has no bundle for it).
struct ShownBundle {
    AIBundle bundle;
    bool installed = false;
    std::optional<QString> problem; // the pack's incompatibility with this computer
    bool damaged = false;           // a model it installed is damaged (modelInfoDamage)
};
PackControl decidePackControl(const ModelDownloader::State& state, const std::optional<ShownBundle>& shown,
                              bool hasBlockers);
// The share of a download that has arrived, 0 to 1.
double downloadFraction(const ModelDownloader::Progress& progress);

// ---- the analysis history
QString jobStateWord(JobLedger::Phase phase);
// The ten newest jobs, newest first (equal times by id).
std::vector<JobLedger::Job> newestJobs(const QHash<QString, JobLedger::Job>& jobs, std::size_t limit = 10);
// "<n> videos · <state>".
QString jobTitle(const JobLedger::Job& job);
// The job's paths in order, without those whose outcome is "done".
QStringList unfinishedPaths(const JobLedger::Job& job);
// Whether "Retry unfinished" can start now: not while the engine is busy.
bool canRetryJobs(const AnalysisEngine* engine);

} // namespace brc
