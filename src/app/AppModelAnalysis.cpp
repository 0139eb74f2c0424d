// The app model's part in the analysis engine: one engine and one analysis store for the run, the
// open profile's job ledger and runner, the classify and stop actions, and the rebinding when the
// open profile changes.

#include "AppModel.h"
#include "ClassifierFaces.h"
#include "analysis/AnalysisEngine.h"
#include "analysis/AnalysisStore.h"
#include "analysis/JobLedger.h"
#include "analysis/JobRunner.h"
#include "library/Library.h"
#include "library/Support.h"
#include "modelpacks/ModelDownloader.h"
#include "suggestions/LocalClassifier.h"
#include "suggestions/NsfwCorrection.h"
#include "suggestions/SuggestionStore.h"

#include <QPointer>

namespace brc {

void AppModel::makeAnalysis()
{
    const QString root = m_library->support();
    AnalysisEngine::Options options;
    options.supportFolder = root;
    options.inference = m_downloads->inferenceCounter();
    options.makeClassifier = [root, seen = facesSeenByPeople(this)] {
        auto classifier = std::make_unique<LocalClassifier>(root);
        classifier->setFaceFinder(tellingFacesSeen(classifierFaceFinder(root), seen));
        return classifier;
    };
    m_analysisEngine = new AnalysisEngine(options, this);
    QPointer<AnalysisEngine> engine(m_analysisEngine);
    m_downloads->isInferring = [engine] { return engine && engine->inference()->isInferring(); };
    m_analysisStore =
        new AnalysisStore(root, m_library->profileOpen() ? m_library->person() : QString(), this);
    // What the open profile taught the Safe/NSFW boundary decides the verdicts it is shown and
    // acts on; the shared records stay as the engine left them. The correction reads its files
    // on a worker: the views read the verdicts again each time answers come in.
    const QPointer<AnalysisStore> store(m_analysisStore);
    auto correction = std::make_shared<NsfwCorrection>(
        root, [] { return currentProfileSlug(); },
        [store] {
            if (store)
                store->correctionChanged();
        });
    m_analysisStore->setVerdictCorrection(
        [correction](const VideoAnalysis& record) { return correction->probability(record); });
    m_suggestionStore = new SuggestionStore(root, m_library->profileOpen() ? m_library->person() : QString(),
                                            std::nullopt, this);
    // A suggestions file kept aside or a save that failed is told, never passed over.
    const auto tellSuggestionTrouble = [this] {
        if (const QString text = m_suggestionStore->persistenceError(); !text.isEmpty())
            showNotice(QStringLiteral("Tag suggestions"), text);
    };
    connect(m_suggestionStore, &SuggestionStore::persistenceErrorChanged, this, tellSuggestionTrouble);
    tellSuggestionTrouble();
    bindJobs();
    // The empty stage's AI hint follows the catalogue as well as the installed packs.
    connect(m_downloads, &ModelDownloader::manifestChanged, this, &AppModel::aiChanged);
    connect(m_library, &Library::personChanged, this, &AppModel::rebindAnalysis);
    watchPlayingVideo();
    connect(m_library, &Library::profileOpenChanged, this, &AppModel::rebindAnalysis);
}

void AppModel::bindJobs()
{
    // Deleted later: a run that ends may still be unwinding through them.
    if (m_jobRunner)
        m_jobRunner->deleteLater();
    if (m_jobs)
        m_jobs->deleteLater();
    m_jobRunner = nullptr;
    m_jobs = nullptr;
    const QString slug = currentProfileSlug();
    if (!slug.isEmpty()) {
        m_jobs = new JobLedger(m_library->support(), slug, this);
        m_jobRunner = new JobRunner(m_jobs, m_analysisEngine, m_analysisStore, this);
        // Videos the program stopped while reading are told once, then passed over until retried.
        const auto tellStopped = [this](const QStringList& paths) {
            showNotice(QStringLiteral("Videos not analysed"), stoppedReadingText(paths));
        };
        connect(m_jobRunner, &JobRunner::passedOver, this, tellStopped);
        if (!m_jobs->stoppedAtLoad().isEmpty())
            tellStopped(m_jobs->stoppedAtLoad());
    }
    emit analysisChanged();
}

void AppModel::rebindAnalysis()
{
    if (!m_analysisStore)
        return;
    stopAnalysis();
    m_analysisStore->switchProfile(m_library->profileOpen() ? m_library->person() : QString());
    m_suggestionStore->openProfile(m_library->profileOpen() ? m_library->person() : QString());
    bindJobs();
    m_analysisEngine->resetForProfile();
}

} // namespace brc
