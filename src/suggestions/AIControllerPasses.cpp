// The AI work started for the video that plays: the while-playing Safe/NSFW pass (when the
// library asks for it), the while-playing tag-idea pass, and the suggestion run the tag panel
// asks for. The passes show no notice of their work; each takes a video at most once per run of
// the program (the tag-idea pass once more whenever what suggestions are made from changed).
// A suggestion run files its answer only while the profile it was started for is still open:
// it checks after every wait and drops what belongs to a profile that is gone. While a pass reads
// a video, the job ledger holds its mark: a video the program stopped on is not read by a pass
// again until the user retries it in the analysis history. A mark that cannot be written stops
// the passes, with a notice that says why.

#include "AIController.h"
#include "analysis/AnalysisEngine.h"
#include "analysis/AnalysisStore.h"
#include "analysis/JobLedger.h"
#include "analysis/JobRunner.h"
#include "library/Library.h"
#include "library/Notifications.h"
#include "library/Support.h"
#include "library/VolumeMap.h"
#include "modelpacks/AICapability.h"
#include "modelpacks/ModelDownloader.h"
#include "playback/PlaybackController.h"
#include "suggestions/AIActionTexts.h"
#include "suggestions/LocalClassifier.h"
#include "suggestions/NeighbourTagPrior.h"
#include "suggestions/SuggestionStore.h"
#include "suggestions/TrainedHeads.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace brc {

namespace {

// Seconds between 1970 and 2001, the epoch of the suggestion records.
constexpr double referenceDate = 978307200.0;

// The model stored suggestions must match: the built-in engine's image model; any with Python.
std::optional<QString> suggestionModelID()
{
    if (!usesLocalEngine(qEnvironmentVariableIsSet("BRC_ENGINE")
                             ? std::optional<QString>(qEnvironmentVariable("BRC_ENGINE"))
                             : std::nullopt,
                         settings()))
        return std::nullopt;
    return embeddingModelID();
}

QStringList suggestedTags(const SuggestionsResult& result)
{
    QStringList tags;
    for (const TagSuggestion& suggestion : result.suggestions)
        tags.append(suggestion.tag);
    return tags;
}

} // namespace

void AIController::setSuggestingPath(const std::optional<QString>& path)
{
    if (m_suggestingPath == path)
        return;
    m_suggestingPath = path;
    emit suggestingPathChanged();
}

void AIController::watchPlayingVideo()
{
    connect(m_player, &PlaybackController::currentChanged, this, [this] {
        if (const auto path = m_player->currentPath())
            runPlayerPasses(*path);
    });
    // A suggestion run that ended frees the passes for the video that plays now.
    connect(this, &AIController::suggestingPathChanged, this, [this] {
        if (!m_suggestingPath && m_player && m_player->currentPath())
            runPlayerPasses(*m_player->currentPath());
    });
    connect(&Notifications::instance(), &Notifications::suggestTagsRequested, this,
            [this](const QString& path) { lookAgain(path); });
}

void AIController::runPlayerPasses(const QString& path)
{
    // After the current event, as a task of its own.
    QTimer::singleShot(0, this, [self = QPointer<AIController>(this), path] {
        if (self)
            self->autoClassify(path, [self, path] {
                if (self)
                    self->autoSuggest(path);
            });
    });
}

void AIController::autoClassify(const QString& path, std::function<void()> done)
{
    const auto refuse = [&done] {
        if (done)
            done();
    };
    if (m_givingWay || !m_library || !m_library->profileOpen() || !m_library->classifyWhilePlaying() ||
        !m_ai.isReady(AICapability::Feature::classify) || (m_downloads && m_downloads->inFlight()) ||
        m_suggestingPath || passesHeld() || (m_jobRunner && m_jobRunner->runningID()) || !m_analysisEngine ||
        m_analysisEngine->isBusy() || !m_analysisStore ||
        !m_analysisStore->needsAnalysis(path, m_autoClassifyAttempted) || stoppedOn(path) || m_passesUnmarked)
        return refuse();
    // Taken up before any engine work: a failed or interrupted analysis is not tried again.
    m_autoClassifyAttempted.insert(videoKey(path));
    m_analysisStore->enqueue({path});
    const QPointer<JobLedger> ledger(m_jobs);
    m_analysisEngine->analyse(m_analysisStore, {path}, std::move(done),
                              {[self = QPointer<AIController>(this)](const QString& video) {
                                   return self && self->markPassReading(video);
                               },
                               [ledger](const QString&) {
                                   if (ledger)
                                       ledger->clearPassReading();
                               }},
                              AnalysisEngine::Asker::pass);
}

bool AIController::stoppedOn(const QString& path) const
{
    return m_jobs && m_jobs->stoppedPaths().contains(path);
}

bool AIController::markPassReading(const QString& path)
{
    if (m_passesUnmarked || !m_jobs)
        return false;
    if (m_jobs->markPassReading(path))
        return true;
    // No video is read that could not be marked: should it stop the program, nothing would keep
    // it from being read again at every start. The passes stay stopped until the profile is bound
    // again, and this is told once.
    m_passesUnmarked = true;
    showNotice(QStringLiteral("Analysis while playing stopped"),
               notMarkedText(m_jobs->persistenceErrorText()));
    return false;
}

void AIController::autoSuggest(const QString& path)
{
    if (m_givingWay || !m_library || !m_library->profileOpen() || (m_downloads && m_downloads->inFlight()) ||
        !m_ai.isReady(AICapability::Feature::tags) || m_suggestingPath || passesHeld() ||
        (m_jobRunner && m_jobRunner->runningID()) || !m_analysisEngine || m_analysisEngine->isBusy() ||
        !m_suggestionStore)
        return;
    const auto record = m_analysisStore ? m_analysisStore->record(path) : std::nullopt;
    if (record && m_analysisStore->verdictPending(*record)) {
        // The run's orientation follows the verdict the profile sees: its correction, still being
        // read, is waited for rather than the machine's verdict taken meanwhile.
        connect(
            m_analysisStore, &AnalysisStore::recordsChanged, this,
            [this, path] {
                if (m_player && m_player->currentPath() == path)
                    autoSuggest(path);
            },
            Qt::SingleShotConnection);
        return;
    }
    const auto label = record ? m_analysisStore->shownLabel(*record) : std::nullopt;
    const bool orientation = label == NsfwLabel::nsfw;
    const QString basis = suggestionBasisNow();
    if (m_suggestionStore->isUpToDate(path, suggestionModelID(), orientation, basis))
        return;
    const QString key = videoKey(path) + u'\n' + basis;
    if (m_autoSuggestAttempted.contains(key) || stoppedOn(path))
        return;
    m_autoSuggestAttempted.insert(key);
    const QPointer<JobLedger> ledger(m_jobs);
    if (!markPassReading(path))
        return;
    requestSuggestions(
        path,
        [ledger] {
            if (ledger)
                ledger->clearPassReading();
        },
        AnalysisEngine::Asker::pass);
}

void AIController::requestSuggestions(const QString& path, std::function<void()> done,
                                      AnalysisEngine::Asker asker)
{
    const auto finish = [&done] {
        if (done)
            done();
    };
    if (!m_ai.isReady(AICapability::Feature::tags) || m_suggestingPath || !m_analysisEngine ||
        m_analysisEngine->isBusy() || !m_library)
        return finish();
    const auto record = m_analysisStore ? m_analysisStore->record(path) : std::nullopt;
    if (record && m_analysisStore->verdictPending(*record)) {
        // Asked for with the verdict's correction still being read: the run starts once it is in.
        connect(
            m_analysisStore, &AnalysisStore::recordsChanged, this,
            [this, path, done = std::move(done), asker]() mutable {
                requestSuggestions(path, std::move(done), asker);
            },
            Qt::SingleShotConnection);
        return;
    }
    // The profile the run belongs to.
    const QString profile = currentProfileSlug();
    const QUuid context = m_analysisStore ? m_analysisStore->contextID() : QUuid();
    setSuggestingPath(path);

    const auto label = record ? m_analysisStore->shownLabel(*record) : std::nullopt;
    const bool orientation = label == NsfwLabel::nsfw;
    const bool faces = m_library->facesEnabled();
    const QString basis = suggestionBasisNow();
    auto ended = std::make_shared<std::function<void()>>(std::move(done));
    m_analysisEngine->suggestTags(
        path, orientation, faces, tagCarrierSamples(path), neighbourPriorFor(path),
        [self = QPointer<AIController>(this), path, profile, context, orientation, basis, ended,
         asker](std::optional<SuggestionsResult> result) {
            if (!self)
                return;
            const auto end = [&] {
                self->setSuggestingPath(std::nullopt);
                if (*ended)
                    (*ended)();
            };
            if (!result || !self->stillServes(profile, context))
                return end();
            if (self->m_suggestionStore && self->m_suggestionStore->profileOpen()) {
                VideoSuggestions stored =
                    self->m_suggestionStore->suggestions(path).value_or(VideoSuggestions{});
                stored.suggestions = result->suggestions;
                stored.suggestedAt = unixTimeNow() - referenceDate;
                stored.model = result->model;
                stored.framesSeen = result->framesSeen;
                stored.orientationCovered = orientation;
                stored.facesDetected = result->facesDetected;
                stored.evidenceCovered = true;
                stored.basis = basis;
                self->m_suggestionStore->putRecord(path, stored);
            }
            self->m_analysisEngine->suggestWithExplanations(
                path, result->suggestions,
                [self, path, profile, context, people = result->faces, tags = suggestedTags(*result),
                 ended](std::optional<SuggestionSightings> sightings) {
                    if (!self)
                        return;
                    // Evidence and people seen belong to the profile the run started in only.
                    if (self->stillServes(profile, context)) {
                        if (self->m_suggestionsSeen)
                            self->m_suggestionsSeen(path, tags, sightings);
                        if (self->m_library->facesEnabled() && self->m_peopleSeen)
                            self->m_peopleSeen(people, path);
                    }
                    self->setSuggestingPath(std::nullopt);
                    if (*ended)
                        (*ended)();
                },
                asker);
        },
        asker);
}

void AIController::lookAgain(const QString& path)
{
    if (!ensureFeatureReady(AICapability::Feature::tags) || m_suggestingPath == path)
        return; // refused in a notice, or already looking at that video
    if (m_suggestingPath) {
        showNotice(QStringLiteral("Tag ideas must wait"),
                   QStringLiteral("Tag ideas for “") + QFileInfo(*m_suggestingPath).fileName() +
                       QStringLiteral("” are being looked for. Press Look Again once they are in."));
        return;
    }
    if (m_analysisEngine && m_analysisEngine->isBusy()) {
        showNotice(QStringLiteral("Tag ideas must wait"),
                   describeBusyEngine(engineActivity(*m_analysisEngine),
                                      QStringLiteral("Looking for tag ideas"), QStringLiteral("Look Again")));
        return;
    }
    requestSuggestions(path);
}

bool AIController::stillServes(const QString& profile, const QUuid& context) const
{
    return currentProfileSlug() == profile && m_library && m_library->profileOpen() && m_analysisStore &&
           m_analysisStore->contextID() == context;
}

QString AIController::suggestionBasisNow() const
{
    if (!m_library)
        return {};
    QStringList tags;
    for (const QStringList& names : m_library->tags())
        tags += names;
    const QString support = m_library->support();
    return suggestionBasis(
        tags, {fileStamp(TrainedHeads::path(support, QString::fromLatin1(LocalClassifier::headsSlug),
                                            currentProfileSlug())),
               fileStamp(support + u'/' + QLatin1String(modelpaths::promptTableJson))});
}

NeighbourPrior AIController::neighbourPriorFor(const QString& path) const
{
    if (!m_library ||
        !neighbourPriorEnabled(qEnvironmentVariableIsSet("BRC_NEIGHBOUR_PRIOR")
                                   ? std::optional<QString>(qEnvironmentVariable("BRC_NEIGHBOUR_PRIOR"))
                                   : std::nullopt,
                               settings()))
        return {};
    const QList<std::pair<QString, double>> listed = m_library->listAddedDates();
    const std::vector<std::pair<QString, double>> dates(listed.cbegin(), listed.cend());
    const TagTable& tags = m_library->tags();
    return neighbourTagPrior(dates, path, m_library->addedDates().value(path, 0),
                             [&tags](const QString& video) { return tags.value(videoKey(video)); });
}

} // namespace brc
