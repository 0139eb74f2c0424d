// The AI work started for the video that plays: the while-playing Safe/NSFW pass (when the
// library asks for it), the while-playing tag-idea pass, and the suggestion run the tag panel
// asks for. The passes show no notice; each takes a video at most once per run of the program.
// A suggestion run files its answer only while the profile it was started for is still open:
// it checks after every wait and drops what belongs to a profile that is gone.

#include "AppModel.h"
#include "analysis/AnalysisEngine.h"
#include "analysis/AnalysisStore.h"
#include "library/Library.h"
#include "library/Notifications.h"
#include "library/Support.h"
#include "library/VolumeMap.h"
#include "modelpacks/AICapability.h"
#include "modelpacks/ModelDownloader.h"
#include "playback/PlaybackController.h"
#include "suggestions/SuggestionStore.h"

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

} // namespace

void AppModel::watchPlayingVideo()
{
    connect(m_player.get(), &PlaybackController::currentChanged, this, [this] {
        if (const auto path = m_player->currentPath())
            runPlayerPasses(*path);
    });
    // A suggestion run that ended frees the passes for the video that plays now.
    connect(this, &AppModel::suggestingPathChanged, this, [this] {
        if (!m_suggestingPath && m_player && m_player->currentPath())
            runPlayerPasses(*m_player->currentPath());
    });
    connect(&Notifications::instance(), &Notifications::suggestTagsRequested, this,
            [this](const QString& path) { requestSuggestions(path); });
}

void AppModel::runPlayerPasses(const QString& path)
{
    // After the current event, as a task of its own.
    QTimer::singleShot(0, this, [self = QPointer<AppModel>(this), path] {
        if (self)
            self->autoClassify(path, [self, path] {
                if (self)
                    self->autoSuggest(path);
            });
    });
}

void AppModel::autoClassify(const QString& path, std::function<void()> done)
{
    const auto refuse = [&done] {
        if (done)
            done();
    };
    if (!m_library || !m_library->profileOpen() || !m_library->classifyWhilePlaying() ||
        !m_ai.isReady(AICapability::Feature::classify) || (m_downloads && m_downloads->inFlight()) ||
        m_suggestingPath || !m_analysisEngine || m_analysisEngine->isBusy() || !m_analysisStore ||
        !m_analysisStore->needsAnalysis(path, m_autoClassifyAttempted))
        return refuse();
    // Taken up before any engine work: a failed or interrupted analysis is not tried again.
    m_autoClassifyAttempted.insert(videoKey(path));
    m_analysisStore->enqueue({path});
    m_analysisEngine->analyse(m_analysisStore, {path}, std::move(done));
}

void AppModel::autoSuggest(const QString& path)
{
    if (!m_library || !m_library->profileOpen() || (m_downloads && m_downloads->inFlight()) ||
        !m_ai.isReady(AICapability::Feature::tags) || m_suggestingPath || !m_analysisEngine ||
        m_analysisEngine->isBusy() || !m_suggestionStore)
        return;
    const auto record = m_analysisStore ? m_analysisStore->record(path) : std::nullopt;
    const auto label =
        record ? (record->userLabel ? record->userLabel : record->predictedLabel()) : std::nullopt;
    const bool orientation = label == NsfwLabel::nsfw;
    if (m_suggestionStore->isUpToDate(path, suggestionModelID(), orientation))
        return;
    const QString key = videoKey(path);
    if (m_autoSuggestAttempted.contains(key))
        return;
    m_autoSuggestAttempted.insert(key);
    requestSuggestions(path);
}

void AppModel::requestSuggestions(const QString& path, std::function<void()> done)
{
    const auto finish = [&done] {
        if (done)
            done();
    };
    if (!m_ai.isReady(AICapability::Feature::tags) || m_suggestingPath || !m_analysisEngine ||
        m_analysisEngine->isBusy() || !m_library)
        return finish();
    // The profile the run belongs to.
    const QString profile = currentProfileSlug();
    const QUuid context = m_analysisStore ? m_analysisStore->contextID() : QUuid();
    setSuggestingPath(path);

    const auto record = m_analysisStore ? m_analysisStore->record(path) : std::nullopt;
    const auto label =
        record ? (record->userLabel ? record->userLabel : record->predictedLabel()) : std::nullopt;
    const bool orientation = label == NsfwLabel::nsfw;
    const bool faces = m_library->facesEnabled();
    m_analysisEngine->suggestTags(
        path, orientation, faces, tagCarrierSamples(path),
        [self = QPointer<AppModel>(this), path, profile, context, orientation,
         done = std::move(done)](std::optional<SuggestionsResult> result) {
            if (!self)
                return;
            // Whether the run still belongs to the open profile: asked after every wait.
            const auto current = [&] {
                return currentProfileSlug() == profile && self->m_analysisStore &&
                       self->m_analysisStore->contextID() == context;
            };
            if (result && current() && self->m_suggestionStore && self->m_suggestionStore->profileOpen()) {
                VideoSuggestions stored =
                    self->m_suggestionStore->suggestions(path).value_or(VideoSuggestions{});
                stored.suggestions = result->suggestions;
                stored.suggestedAt = unixTimeNow() - referenceDate;
                stored.model = result->model;
                stored.framesSeen = result->framesSeen;
                stored.orientationCovered = orientation;
                stored.facesDetected = result->facesDetected;
                stored.evidenceCovered = true;
                self->m_suggestionStore->putRecord(path, stored);
            }
            self->setSuggestingPath(std::nullopt);
            if (done)
                done();
        });
}

} // namespace brc
