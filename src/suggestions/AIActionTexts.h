#pragma once
// The sentences the AI actions show: the names of the features, why a job could not start, what
// the engine is busy with, and the report of a training run. Pure functions.

#include "analysis/AnalysisEngine.h"
#include "analysis/JobRunner.h"
#include "modelpacks/AICapability.h"

#include <QString>
#include <vector>

namespace brc {

// "Safe / NSFW classification", "Tag suggestions and look-alikes", …
QString featureDisplayName(AICapability::Feature feature);

// Why the job runner refused a job, in words ("the engine is busy with other work").
QString refusalSentence(JobRunner::Refusal refusal);

// What the engine is doing, for the notice that refuses an action while it works.
struct EngineActivity {
    AnalysisEngine::Phase::Kind phase = AnalysisEngine::Phase::Kind::idle;
    QString statusText;
    QString currentName;
    int doneCount = 0;
    int totalCount = 0;
    int failedCount = 0;
};
// `action` names what waits ("Training"), `again` the button to press afterwards ("Train").
QString describeBusyEngine(const EngineActivity& engine, const QString& action = QStringLiteral("Training"),
                           const QString& again = QStringLiteral("Train"));
EngineActivity engineActivity(const AnalysisEngine& engine);

// The report of a training run: its title and detail.
struct TrainingReport {
    QString title;
    QString detail;
};
TrainingReport trainingReport(const std::vector<TrainedHeadFit>& fits, qsizetype unclassified,
                              const QString& label);

} // namespace brc
