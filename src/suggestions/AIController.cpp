// The AI controller's own objects: the one model-pack downloader and the assessment of which AI
// feature can run, one analysis engine and one analysis store for the run, the suggestion store,
// the open profile's job ledger and runner, and their rebinding when the open profile changes.

#include "AIController.h"

#include "analysis/AnalysisEngine.h"
#include "analysis/AnalysisStore.h"
#include "analysis/JobLedger.h"
#include "analysis/JobRunner.h"
#include "library/Library.h"
#include "library/Support.h"
#include "library/VolumeMap.h"
#include "modelpacks/ArchiveUnpacking.h"
#include "modelpacks/ModelDownloader.h"
#include "modelpacks/NetworkTransport.h"
#include "playback/PlaybackController.h"
#include "suggestions/AIActionTexts.h"
#include "suggestions/NsfwCorrection.h"
#include "suggestions/SuggestionStore.h"

#include <QFileInfo>

namespace brc {

AIController::AIController(NoticeSink tellNotice, StatusSink tellStatus, QObject* parent)
    : QObject(parent), m_tellNotice(std::move(tellNotice)), m_tellStatus(std::move(tellStatus))
{
}

AIController::~AIController() = default;

void AIController::showNotice(const QString& title, const QString& detail) const
{
    if (m_tellNotice)
        m_tellNotice(title, detail);
}

void AIController::setStatus(const std::optional<QString>& text) const
{
    if (m_tellStatus)
        m_tellStatus(text);
}

void AIController::attach(Library& library, PlaybackController& player)
{
    if (m_library)
        return;
    m_library = &library;
    m_player = &player;
    makeModelDownloader();
    makeAnalysis();
    emit attached();
}

void AIController::makeModelDownloader()
{
    const QString root = m_library->support();
    m_ai = AICapability::assess(root);
    m_downloads = new ModelDownloader(root, std::make_shared<NetworkTransport>(), prepareAsset,
                                      ModelDownloader::catalogueAddress(), this);
    m_downloads->catalogueSource = &ModelDownloader::catalogueAddress;
    QPointer<AIController> self(this);
    m_downloads->onArtifactsChanged = [self] {
        if (self)
            self->assessAI();
    };
    // A damaged choice of packs kept aside, or one put back, is told with the library's troubles.
    QMetaObject::invokeMethod(
        this,
        [library = QPointer<Library>(m_library), downloads = QPointer<ModelDownloader>(m_downloads)] {
            if (library && downloads)
                for (StorageTrouble& trouble : downloads->takeTroubles())
                    library->reportTrouble(std::move(trouble));
        },
        Qt::QueuedConnection);
    tellDamagedModels();
}

void AIController::assessAI()
{
    if (!m_library)
        return;
    AICapability next = AICapability::assess(m_library->support());
    if (next == m_ai)
        return;
    m_ai = std::move(next);
    tellDamagedModels();
    emit aiChanged();
}

void AIController::tellDamagedModels()
{
    // Each damaged model file once: two features that share a model name the same file. A file
    // mended (a pack installed again) and damaged later is news again.
    QSet<QString> damaged;
    for (const auto& [feature, blockers] : m_ai.blockers)
        for (const AICapability::Blocker& blocker : blockers) {
            if (blocker.kind != AICapability::Blocker::Kind::modelDamaged || damaged.contains(blocker.detail))
                continue;
            damaged.insert(blocker.detail);
            if (!m_toldDamage.contains(blocker.detail))
                showNotice(QStringLiteral("The ") + blocker.text + QStringLiteral(" model is damaged"),
                           blocker.detail +
                               QStringLiteral(".\n\nReinstall its pack in Settings → AI. Everything else in "
                                              "the app works without it."));
        }
    m_toldDamage = std::move(damaged);
}

void AIController::makeAnalysis()
{
    const QString root = m_library->support();
    AnalysisEngine::Options options;
    options.supportFolder = root;
    options.inference = m_downloads->inferenceCounter();
    options.makeClassifier = [root, makeFinder = m_makeFaceFinder] {
        auto classifier = std::make_unique<LocalClassifier>(root);
        if (makeFinder)
            classifier->setFaceFinder(makeFinder(root));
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
    // The Safe/NSFW records and marks the store could not read or save are told with the
    // library's troubles; those of the load after the video lengths' troubles.
    const auto relayTroubles = [library = QPointer<Library>(m_library), store = m_analysisStore] {
        if (!library)
            return;
        for (StorageTrouble& trouble : store->takeTroubles())
            library->reportTrouble(std::move(trouble));
    };
    connect(m_analysisStore, &AnalysisStore::troubleReported, this, relayTroubles);
    QMetaObject::invokeMethod(this, relayTroubles, Qt::QueuedConnection);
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
    connect(m_downloads, &ModelDownloader::manifestChanged, this, &AIController::aiChanged);
    connect(m_library, &Library::personChanged, this, &AIController::rebindAnalysis);
    watchPlayingVideo();
    connect(m_library, &Library::profileOpenChanged, this, &AIController::rebindAnalysis);
}

void AIController::bindJobs()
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
        connect(m_jobRunner, &JobRunner::stoppedUnmarked, this, [this](const QString& why) {
            showNotice(QStringLiteral("Analysis stopped"), notMarkedText(why));
        });
        // A damaged history kept aside is told with the library's troubles, after the load's own.
        QMetaObject::invokeMethod(
            this,
            [library = QPointer<Library>(m_library), ledger = QPointer<JobLedger>(m_jobs)] {
                if (library && ledger)
                    for (StorageTrouble& trouble : ledger->takeTroubles())
                        library->reportTrouble(std::move(trouble));
            },
            Qt::QueuedConnection);
    }
    m_passesUnmarked = false;
    emit analysisChanged();
}

void AIController::rebindAnalysis()
{
    if (!m_analysisStore)
        return;
    stopAnalysis();
    m_analysisStore->switchProfile(m_library->profileOpen() ? m_library->person() : QString());
    m_suggestionStore->openProfile(m_library->profileOpen() ? m_library->person() : QString());
    bindJobs();
    m_analysisEngine->resetForProfile();
}

QString AIController::engineMarker() const
{
    if (!usesLocalEngine(qEnvironmentVariableIsSet("BRC_ENGINE")
                             ? std::optional<QString>(qEnvironmentVariable("BRC_ENGINE"))
                             : std::nullopt,
                         settings()))
        return {};
    return QStringLiteral(" — built-in [") + QFileInfo(supportFolder()).fileName() + QStringLiteral("]");
}

bool AIController::showsAIHint() const
{
    if (!m_downloads || !m_downloads->manifest())
        return true;
    const auto& bundles = m_downloads->manifest()->bundles;
    return std::none_of(bundles.begin(), bundles.end(),
                        [this](const AIBundle& bundle) { return m_downloads->isBundleInstalled(bundle); });
}

QString AIController::zeroShotNote() const
{
    if (!m_library || !m_ai.isReady(AICapability::Feature::tags))
        return {};
    return LocalClassifier::zeroShotNote(m_library->support()).value_or(QString());
}

TagCarrierSamples AIController::tagCarrierSamples(const QString& path) const
{
    if (!m_library)
        return {};
    QHash<QString, QStringList> visible;
    const QSet<QString>& hidden = m_library->hidden();
    for (auto it = m_library->tags().cbegin(); it != m_library->tags().cend(); ++it) {
        if (!hidden.contains(it.key()))
            visible.insert(it.key(), it.value());
    }
    const AnalysisStore* store = m_analysisStore;
    return sampleTagCarriers(videoKey(path), visible, carriersPerTag, hashesPerCarrier,
                             [store](const QString& key) {
                                 QStringList hashes;
                                 if (!store)
                                     return hashes;
                                 const auto record = store->records().constFind(key);
                                 if (record == store->records().cend())
                                     return hashes;
                                 for (const FrameScore& frame : record->frameScores)
                                     hashes.append(frame.hash);
                                 return hashes;
                             });
}

} // namespace brc

#include "moc_AIController.cpp"
