// The AI actions the user starts: the readiness check every AI action runs first, starting a
// Safe/NSFW job over a list of videos (at once, or once the engine is free), stopping the running
// analysis, and training the tag heads. Each decides when the work may start and what the user is
// told; the work itself belongs to the analysis engine, the job ledger and runner.

#include "AIController.h"
#include "analysis/AnalysisEngine.h"
#include "analysis/AnalysisStore.h"
#include "analysis/JobLedger.h"
#include "analysis/JobRunner.h"
#include "library/Library.h"
#include "library/Support.h"
#include "library/VolumeMap.h"
#include "modelpacks/ModelDownloader.h"
#include "playback/PlaybackController.h"
#include "suggestions/AIActionTexts.h"
#include "suggestions/SuggestionStore.h"
#include "suggestions/TrainingSet.h"

#include <QPointer>
#include <QScopedValueRollback>
#include <QTimer>

namespace brc {

namespace {

constexpr auto alreadyRunningText = "An analysis is already running. Stop it before starting another.";

} // namespace

bool AIController::ensureFeatureReady(AICapability::Feature feature)
{
    if (!m_library || !m_library->profileOpen()) {
        showNotice(QStringLiteral("No profile is open"),
                   QStringLiteral("Choose File → Open Profile before using video intelligence."));
        return false;
    }
    const auto it = m_ai.blockers.find(feature);
    if (it == m_ai.blockers.end() || it->second.empty()) {
        // The user's action comes before a pass held by a share that may not answer for minutes;
        // the video whose pass gave way is not taken up by a pass again in this run.
        if (m_analysisEngine) {
            const QScopedValueRollback giving(m_givingWay, true);
            m_analysisEngine->giveWay();
        }
        return true;
    }
    const auto& blockers = it->second;
    const bool missing = std::any_of(blockers.begin(), blockers.end(), [](const AICapability::Blocker& b) {
        return b.kind == AICapability::Blocker::Kind::modelMissing;
    });
    showNotice(featureDisplayName(feature) + QStringLiteral(" is not ready"),
               blockers.front().message() +
                   (missing ? QStringLiteral("\n\nSettings → AI can download what is missing.")
                            : QStringLiteral("\n\nEverything else in the app works without it.")));
    return false;
}

bool AIController::ensureFeatureReady(const QString& feature)
{
    const auto parsed = AICapability::featureFromRawValue(feature);
    return parsed && ensureFeatureReady(*parsed);
}

void AIController::classify(const QStringList& paths, JobFinished finished)
{
    auto finish = [&finished] {
        if (finished)
            finished(false);
    };
    if (!m_library || !m_library->profileOpen()) {
        showNotice(QStringLiteral("No profile is open"),
                   QStringLiteral("Choose File → Open Profile before classifying videos."));
        return finish();
    }
    if (!m_jobs || !m_jobRunner)
        return finish();
    if (m_downloads && m_downloads->inFlight()) {
        refuseJob(!finished, QStringLiteral("Analysis could not start: ") +
                                 QString::fromUtf8(AnalysisEngine::replacingModelsText) +
                                 QStringLiteral("."));
        return finish();
    }
    if ((m_analysisEngine && m_analysisEngine->isBusy()) || m_jobRunner->runningID() || m_suggestingPath) {
        refuseJob(!finished, QString::fromUtf8(alreadyRunningText));
        return finish();
    }
    const JobLedger::Job job = m_jobs->request(paths);
    if (!m_jobs->job(job.id)) {
        refuseJob(!finished, m_jobs->persistenceError().value_or(
                                 QStringLiteral("The analysis job could not be saved.")));
        return finish();
    }
    setStatus(std::nullopt);
    QPointer<AIController> self(this);
    QPointer<JobLedger> ledger(m_jobs);
    m_jobRunner->run(job.id, [self, ledger, finished](JobRunner::Result result) {
        // A profile switch meanwhile discards what the run has to say.
        if (self && ledger && self->m_jobs == ledger && !result) {
            // The refusal in words: the case names are the program's, not the user's.
            self->refuseJob(!finished, ledger->persistenceError()
                                           ? *ledger->persistenceError()
                                           : QStringLiteral("Analysis could not start: ") +
                                                 refusalSentence(result.error()) + QStringLiteral("."));
        }
        if (finished)
            finished(result && result->phase == JobLedger::Phase::cancelled);
    });
}

void AIController::refuseJob(bool notice, const QString& why)
{
    // The job notice keeps it in the analysis history; the notice is what the user sees now,
    // unless the caller follows the job and words its outcome itself.
    setStatus(why);
    if (notice)
        showNotice(QStringLiteral("The analysis did not start"), why);
}

void AIController::classifyWhenIdle(const QStringList& paths)
{
    if (!ensureFeatureReady(AICapability::Feature::classify) || paths.isEmpty())
        return;
    const QString profile = currentProfileSlug();
    // The passes for the playing video would take the engine as soon as the stopped run lets go
    // of it; they wait until the job has started (or was refused).
    ++m_passesHeld;
    if (m_analysisEngine && m_analysisEngine->isBusy())
        stopAnalysis();
    // Polls until the engine is free and no suggestion run or job holds it; nothing else holds
    // the GUI thread meanwhile.
    auto wait = std::make_shared<std::function<void()>>();
    *wait = [self = QPointer<AIController>(this), paths, profile, wait] {
        if (!self)
            return;
        if ((self->m_analysisEngine && self->m_analysisEngine->isBusy()) || self->m_suggestingPath ||
            (self->m_jobRunner && self->m_jobRunner->runningID() && currentProfileSlug() == profile)) {
            QTimer::singleShot(100, self, [wait] { (*wait)(); });
            return;
        }
        const auto keep = std::move(*wait); // breaks the cycle; runs no more after this
        if (currentProfileSlug() == profile)
            self->classify(paths);
        self->releasePasses();
    };
    (*wait)();
}

void AIController::releasePasses()
{
    if (m_passesHeld > 0 && --m_passesHeld == 0 && m_player && m_player->currentPath())
        runPlayerPasses(*m_player->currentPath()); // each finds the engine busy while the job runs
}

void AIController::stopAnalysis()
{
    if (m_jobRunner && m_jobRunner->runningID())
        m_jobRunner->cancelRunning();
    if (m_analysisEngine)
        m_analysisEngine->stop();
}

void AIController::trainTags(const QStringList& paths, const QString& label)
{
    if (!m_library || !m_analysisStore || !m_suggestionStore || !m_analysisEngine)
        return;
    const AnalysisEngine::Phase& phase = m_analysisEngine->phase();
    if (phase.isBusy()) {
        showNotice(QStringLiteral("Cannot train right now"),
                   describeBusyEngine(engineActivity(*m_analysisEngine)));
        return;
    }
    if (phase.kind == AnalysisEngine::Phase::Kind::broken) {
        showNotice(QStringLiteral("Cannot train — the engine is not running"), phase.text);
        return;
    }
    std::optional<QSet<QString>> scope;
    if (!paths.isEmpty()) {
        scope.emplace();
        for (const QString& path : paths)
            scope->insert(videoKey(path));
    }
    const QPointer<AnalysisStore> store(m_analysisStore);
    const TrainingSet set =
        buildTrainingSet(scope, m_library->tags().toStore(), m_library->hidden(),
                         m_suggestionStore->decidedVerdicts(), [store](const QString& key) {
                             std::vector<QString> hashes;
                             if (!store)
                                 return hashes;
                             for (const FrameScore& frame : store->records().value(key).frameScores)
                                 hashes.push_back(frame.hash);
                             return hashes;
                         });
    if (set.labels.empty()) {
        showNotice(QStringLiteral("Nothing to train on ") + label,
                   QStringLiteral("Tag some videos first (Ctrl+T) — typed tags and accepted suggestions are "
                                  "both lessons. A tag needs 4+ accepted and 4+ rejected videos before a "
                                  "head can be fitted, so Alt+clicking a wrong suggestion chip (or ✕ on an "
                                  "AI candidate) matters too."));
        return;
    }
    AnalysisEngine::FrameHashes hashes;
    for (const auto& [key, list] : set.frameHashes)
        hashes[key] = QStringList(list.begin(), list.end());
    const qsizetype unclassified = set.missing.size();
    m_analysisEngine->trainTagHeads(
        set.labels, hashes,
        [self = QPointer<AIController>(this), unclassified,
         label](std::expected<std::vector<TrainedHeadFit>, EngineError> fits) {
            if (!self)
                return;
            if (!fits) {
                self->showNotice(QStringLiteral("Training failed"), fits.error().description());
                return;
            }
            const TrainingReport report = trainingReport(*fits, unclassified, label);
            self->showNotice(report.title, report.detail);
        });
}

} // namespace brc
