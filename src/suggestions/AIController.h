#pragma once
// The AI of the run: the one model-pack downloader and which AI feature can run, the analysis
// engine, the analysis and suggestion stores, the open profile's job ledger and runner; the AI
// actions the user starts (Classify, Stop, Train Tags) and the passes that follow the video that
// plays. What the user must be told goes through the functions the program hands in: the notice,
// the one-line status, the people seen and what the frames showed.
// Lives on the GUI thread; the engine's work runs on its own worker.

#include "analysis/SuggestionRecords.h"
#include "library/TagCarrierSamples.h"
#include "modelpacks/AICapability.h"
#include "suggestions/LocalClassifier.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <optional>

Q_MOC_INCLUDE("modelpacks/ModelDownloader.h")
Q_MOC_INCLUDE("analysis/AnalysisEngine.h")
Q_MOC_INCLUDE("analysis/AnalysisStore.h")
Q_MOC_INCLUDE("analysis/JobLedger.h")

namespace brc {

class AnalysisEngine;
class AnalysisStore;
class JobLedger;
class JobRunner;
class Library;
class ModelDownloader;
class PlaybackController;
class SuggestionStore;

class AIController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(brc::ModelDownloader* downloads READ downloads NOTIFY attached)
    Q_PROPERTY(brc::AnalysisEngine* analysisEngine READ analysisEngine NOTIFY attached)
    Q_PROPERTY(brc::AnalysisStore* analysisStore READ analysisStore NOTIFY attached)
    Q_PROPERTY(brc::JobLedger* jobs READ jobs NOTIFY analysisChanged)
    Q_PROPERTY(QString suggestingPath READ suggestingPathText NOTIFY suggestingPathChanged)
    Q_PROPERTY(bool showsAIHint READ showsAIHint NOTIFY aiChanged)
    Q_PROPERTY(QString zeroShotNote READ zeroShotNote NOTIFY aiChanged)

public:
    // Where an action's outcome or refusal is told (the window's one notice).
    using NoticeSink = std::function<void(const QString& title, const QString& detail)>;
    // Where a job's refusal is told as the one-line status; none clears it.
    using StatusSink = std::function<void(const std::optional<QString>& text)>;
    // Notes the people (or the faces) seen in a video, on the GUI thread.
    using PeopleSeen = std::function<void(const QStringList& names, const QString& video)>;
    // Files what a suggestion run saw in a video: the tags it suggested and, when it explained
    // them, where in the frames each was seen.
    using SuggestionsSeen = std::function<void(const QString& path, const QStringList& tags,
                                               const std::optional<SuggestionSightings>& sightings)>;
    // The face finder the built-in classifier is made with, on the support folder.
    using FaceFinderFactory = std::function<LocalClassifier::FaceFinder(const QString& supportFolder)>;

    AIController(NoticeSink tellNotice, StatusSink tellStatus, QObject* parent = nullptr);
    ~AIController() override;

    void setPeopleSeen(PeopleSeen note) { m_peopleSeen = std::move(note); }
    void setSuggestionsSeen(SuggestionsSeen file) { m_suggestionsSeen = std::move(file); }
    // Taken when the classifier is made; without one it looks for no faces.
    void setFaceFinder(FaceFinderFactory make) { m_makeFaceFinder = std::move(make); }

    // Makes the downloader, the engine and the stores once, on the library's support folder and
    // open profile, and follows the video the player plays; later calls change nothing.
    void attach(Library& library, PlaybackController& player);

    // ---- model packs, the engine and the stores (AIController.cpp)
    ModelDownloader* downloads() const { return m_downloads; }
    AnalysisEngine* analysisEngine() const { return m_analysisEngine; }
    AnalysisStore* analysisStore() const { return m_analysisStore; }
    SuggestionStore* suggestionStore() const { return m_suggestionStore; }
    // The open profile's analysis jobs (none with no profile open).
    JobLedger* jobs() const { return m_jobs; }
    JobRunner* jobRunner() const { return m_jobRunner; }
    // Which AI feature can run now; assessed again after every pack change.
    const AICapability& ai() const { return m_ai; }
    void assessAI();
    // The empty stage offers the AI settings until some pack of the catalogue is installed.
    bool showsAIHint() const;
    // Why zero-shot tag ideas are silent, while tag suggestions can run; empty otherwise.
    QString zeroShotNote() const;
    // The window title's mark of the built-in engine: " — built-in [" and the support folder's
    // name "]"; empty when the Python engine is chosen.
    Q_INVOKABLE QString engineMarker() const;
    // Examples of the profile's tags that the video lacks, for a tag-ideas request about it.
    TagCarrierSamples tagCarrierSamples(const QString& path) const;

    // ---- the actions the user starts (AIControllerActions.cpp)
    // Whether the feature may run now; otherwise shows why and answers false.
    bool ensureFeatureReady(AICapability::Feature feature);
    Q_INVOKABLE bool ensureFeatureReady(const QString& feature);
    // Runs a new Safe/NSFW job over the paths; a refusal is kept as the job notice and, unless
    // the caller follows the job through `finished`, shown as a notice. `finished` runs once the
    // job ended or was refused; `stopped` says the job was stopped before its end (the user's
    // Stop, or another profile opened), so that what it did not reach was not analysed.
    using JobFinished = std::function<void(bool stopped)>;
    Q_INVOKABLE void classify(const QStringList& paths) { classify(paths, {}); }
    void classify(const QStringList& paths, JobFinished finished);
    // Classify from a menu: stops a busy engine, waits until it is free (no run, suggestion run
    // or job holding it), then classifies, unless another profile was opened meanwhile. The
    // passes for the playing video wait until then.
    Q_INVOKABLE void classifyWhenIdle(const QStringList& paths);
    // Stops the running job (marking it cancelled), else the engine.
    Q_INVOKABLE void stopAnalysis();
    // Fits the tag heads from the tagged videos among the paths (the whole library when empty);
    // `label` names the scope in the report ("from this playlist").
    Q_INVOKABLE void trainTags(const QStringList& paths, const QString& label);

    // ---- the work started for the playing video (AIControllerPasses.cpp)
    // The while-playing Safe/NSFW pass; `done` runs when it ended (at once when a gate refused).
    void autoClassify(const QString& path, std::function<void()> done);
    // The while-playing tag-idea pass.
    void autoSuggest(const QString& path);
    // Whether the program stopped while reading the video before (no pass takes it until retried).
    bool stoppedOn(const QString& path) const;
    // One suggestion run for the video (the tag panel asks for it); `done` runs when it ended.
    Q_INVOKABLE void requestSuggestions(const QString& path) { requestSuggestions(path, {}); }
    void requestSuggestions(const QString& path, std::function<void()> done)
    {
        requestSuggestions(path, std::move(done), AnalysisEngine::Asker::user);
    }
    // The same for the user or for the tag-idea pass.
    void requestSuggestions(const QString& path, std::function<void()> done, AnalysisEngine::Asker asker);
    // The user's Look Again: a suggestion run for the video, or a notice saying why not now.
    Q_INVOKABLE void lookAgain(const QString& path);
    // Whether the passes wait for a job the user started to get the engine.
    bool passesHeld() const { return m_passesHeld > 0; }
    const QSet<QString>& autoClassifyAttempted() const { return m_autoClassifyAttempted; }
    const QSet<QString>& autoSuggestAttempted() const { return m_autoSuggestAttempted; }
    // The video a tag-suggestion run works on; none when no run is in progress.
    const std::optional<QString>& suggestingPath() const { return m_suggestingPath; }
    QString suggestingPathText() const { return m_suggestingPath.value_or(QString()); }
    void setSuggestingPath(const std::optional<QString>& path);
    // The bonus of the tags of videos added about the same time (empty while the switch is off).
    NeighbourPrior neighbourPriorFor(const QString& path) const;
    // What suggestions made now are made from (suggestionBasis): the profile's tags, its trained
    // heads and the prompt table.
    QString suggestionBasisNow() const;

signals:
    void attached();
    void aiChanged();
    void analysisChanged();
    void suggestingPathChanged();

private:
    void showNotice(const QString& title, const QString& detail) const;
    void setStatus(const std::optional<QString>& text) const;
    // A job that did not start: kept as the job notice, and told as a notice when asked to.
    void refuseJob(bool notice, const QString& why);
    // Ends one hold of the passes; the last one lets them run for the playing video.
    void releasePasses();
    void makeModelDownloader();
    // Tells each damaged model file of the assessment once (a notice naming the file and what is
    // wrong with it).
    void tellDamagedModels();
    void makeAnalysis();
    void bindJobs();
    void rebindAnalysis();
    void watchPlayingVideo();
    // Both while-playing passes for the video, one after the other.
    void runPlayerPasses(const QString& path);
    // Whether work started for that profile and analysis context may still file its results.
    bool stillServes(const QString& profile, const QUuid& context) const;
    // Marks the video as read by a while-playing pass; false (told once) when the mark could not
    // be written, and from then on until the profile is bound again.
    bool markPassReading(const QString& path);

    NoticeSink m_tellNotice;
    StatusSink m_tellStatus;
    PeopleSeen m_peopleSeen;
    SuggestionsSeen m_suggestionsSeen;
    FaceFinderFactory m_makeFaceFinder;
    Library* m_library = nullptr;
    QPointer<PlaybackController> m_player;
    ModelDownloader* m_downloads = nullptr; // a child, made on attaching
    AICapability m_ai;
    // The damaged model files told, as their blockers name them.
    QSet<QString> m_toldDamage;
    AnalysisEngine* m_analysisEngine = nullptr;   // a child, made on attaching
    AnalysisStore* m_analysisStore = nullptr;     // a child, made on attaching
    SuggestionStore* m_suggestionStore = nullptr; // a child, made on attaching
    JobLedger* m_jobs = nullptr;                  // a child, per bound profile
    JobRunner* m_jobRunner = nullptr;             // a child, with the ledger
    std::optional<QString> m_suggestingPath;
    QSet<QString> m_autoClassifyAttempted;
    int m_passesHeld = 0;
    QSet<QString> m_autoSuggestAttempted;
    bool m_passesUnmarked = false; // a pass mark could not be written for the bound ledger
    // A pass gives way to the user's action: no pass starts until it has.
    bool m_givingWay = false;
};

} // namespace brc
