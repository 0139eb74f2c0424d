#pragma once
// The one door through which every AI request passes. It speaks to the external Python engine, a
// child process that reads one JSON request per line on its standard input and answers with JSON
// events on its standard output, or hands the work to the built-in classifier in process. It runs
// the Safe/NSFW analysis of a list of videos (a run) with published phase and counts, checks the
// model, stops, resets on a profile switch, and sends the other engine commands.
//
// Every request holds a ticket of the shared inference counter while it waits, so no model pack
// changes under it, and has a time limit (long for "analyse", short for the rest): an engine that
// stops answering is stopped and counts as dead. Lives on the GUI thread; answers arrive there as
// callbacks, never inside the call that asked.

#include "analysis/EngineProtocol.h"
#include "analysis/EngineResult.h"
#include "analysis/SuggestionRecords.h"
#include "analysis/VideoAnalysis.h"
#include "modelpacks/InferenceCounter.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>
#include <atomic>
#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace brc {

class AnalysisStore;

// The in-process classifier of the built-in route. Its calls block; the engine makes them on a
// thread of its own. Each call answers what the matching command of the Python engine answers;
// a classifier that cannot do one says so.
class BuiltInClassifier {
public:
    struct Verdict {
        NsfwPrediction prediction;
        std::vector<FrameScore> frames;
    };
    // Frame hashes per video key.
    using FrameHashes = std::map<QString, QStringList>;
    struct SuggestionRequest {
        QString path;
        bool orientation = false;                   // whether the orientation pair may be suggested
        bool faces = false;                         // whether named faces are looked for
        std::map<QString, FrameHashes> libraryTags; // examples: tag → video key → frame hashes
        NeighbourPrior neighbours;
        QString profile; // whose trained heads and tag priors are used
    };
    using TagLabels = std::map<QString, std::map<QString, bool>>; // tag → video key → accepted

    virtual ~BuiltInClassifier() = default;
    // Loads what is not loaded yet (with the Safe/NSFW model when asked); the reason when it cannot.
    virtual std::expected<void, QString> loadModels(bool needNSFW) = 0;
    // Samples, embeds and scores frames of the video; gives up early once `cancel` is set.
    virtual std::expected<Verdict, QString> classify(const QString& path, const std::atomic_bool& cancel) = 0;
    // The video `classify` will most likely be given next: its frames may be read meanwhile, on
    // another thread, while the models score the one before. Reads nothing by default.
    virtual void readAhead(const QString& path) { (void)path; }
    // Up to 8 ranked tag ideas for the video.
    virtual std::expected<SuggestionsResult, QString> suggestTags(const SuggestionRequest& request,
                                                                  const std::atomic_bool& cancel);
    // What the video's frames showed of each of its suggestions.
    virtual std::expected<SuggestionSightings, QString>
    explainSuggestions(const QString& path, const std::vector<TagSuggestion>& suggestions,
                       const QString& profile, const std::atomic_bool& cancel);
    // The pool videos that look most like the tagged ones, best first.
    virtual std::expected<CandidatesResult, QString>
    findLookAlikes(const QString& tag, const FrameHashes& tagged, const FrameHashes& pool, int limit);
    // Fits and saves the profile's tag heads.
    virtual std::expected<std::vector<TrainedHeadFit>, QString>
    fitTagHeads(const TagLabels& labels, const FrameHashes& frameHashes, const QString& profile);
    // Fits and saves the profile's Safe/NSFW correction (labels: video key → NSFW).
    virtual std::expected<NsfwCorrectionFit, QString> fitNSFWCorrection(const std::map<QString, bool>& labels,
                                                                        const FrameHashes& frameHashes,
                                                                        const QString& profile);
};

class AnalysisEngine final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString phase READ phaseName NOTIFY phaseChanged)
    Q_PROPERTY(QString phaseText READ phaseText NOTIFY phaseChanged)
    Q_PROPERTY(bool busy READ isBusy NOTIFY phaseChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(QString currentName READ currentName NOTIFY countsChanged)
    Q_PROPERTY(int doneCount READ doneCount NOTIFY countsChanged)
    Q_PROPERTY(int failedCount READ failedCount NOTIFY countsChanged)
    Q_PROPERTY(int totalCount READ totalCount NOTIFY countsChanged)

public:
    struct Phase {
        enum class Kind { idle, broken, starting, preparing, working, stopping };
        Kind kind = Kind::idle;
        QString text; // why, for broken
        bool isBusy() const { return kind != Kind::idle && kind != Kind::broken; }
        bool operator==(const Phase&) const = default;
    };

    struct Options {
        QString supportFolder;
        // The program's own copy of engine.py; empty: the installed data folder, else the source
        // tree.
        QString scriptSource;
        // Asked on every call that has two routes; default: BRC_ENGINE, else the settings file.
        std::function<bool()> usesBuiltInEngine;
        // Interpreters tried after BRC_ENGINE_PYTHON, in order.
        QStringList pythonCandidates{QStringLiteral("/usr/bin/python3"),
                                     QStringLiteral("/usr/local/bin/python3")};
        std::chrono::milliseconds analyseLimit{std::chrono::minutes(15)};
        std::chrono::milliseconds prepareLimit{std::chrono::minutes(10)};
        std::chrono::milliseconds commandLimit{std::chrono::minutes(2)};
        // The shared counter of inference in flight (the model downloader's); a new one when empty.
        std::shared_ptr<InferenceCounter> inference;
        // The built-in route's classifier; without one that route is refused as a missing model.
        std::function<std::unique_ptr<BuiltInClassifier>()> makeClassifier;
    };

    template <class T> using Reply = std::function<void(std::expected<T, EngineError>)>;
    using Payload = std::optional<EngineEvent>;

    explicit AnalysisEngine(Options options, QObject* parent = nullptr);
    ~AnalysisEngine() override;

    // ---- published state
    const Phase& phase() const { return m_phase; }
    QString phaseName() const;
    QString phaseText() const { return m_phase.text; }
    bool isBusy() const { return m_phase.isBusy(); }
    const QString& statusText() const { return m_statusText; }
    QString currentName() const { return m_currentName.value_or(QString()); }
    int doneCount() const { return m_doneCount; }
    int failedCount() const { return m_failedCount; }
    int totalCount() const { return m_totalCount; }
    bool modelLoaded() const { return m_modelLoaded; }
    const QStringList& stderrTail() const { return m_stderrTail.lines(); }
    const std::shared_ptr<InferenceCounter>& inference() const { return m_inference; }
    int nextRequestID() const { return m_nextRequestID; }
    // Whether a child runs now.
    bool engineRunning() const;

    // ---- the external engine's line protocol
    // Installs or refreshes the script, finds python3 and starts a child unless one runs.
    std::expected<void, EngineError> startEngine();
    // Sends one request and answers with its payload (the last hello, result or error event) once
    // its "done" arrived, or with why not. `limit` bounds the wait; zero takes the command limit.
    void request(QJsonObject fields, std::function<void(const QString&)> onStatus,
                 std::chrono::milliseconds limit, Reply<Payload> reply);
    // Writes one line to the child.
    std::expected<void, EngineError> send(const QJsonObject& message);
    // Asks the engine to stop the work it is doing; nothing waits for an answer.
    void sendCancel();
    // Ends the child, failing every waiting request.
    void terminateProcess();

    // ---- runs
    // Told around the work on each video of a run: `starting` before any of it begins, `ended`
    // once it is over, whichever way (also when the run is stopped or the program quits). When
    // `starting` answers false (the video could not be marked as being read) the video is not read
    // and the run ends there, its record still queued.
    struct VideoWatch {
        std::function<bool(const QString& path)> starting;
        std::function<void(const QString& path)> ended;
    };
    // Who asks for work: the user, or a pass the player starts for the video that plays. A pass on
    // a video on a network volume gives way to whatever the user asks next (see giveWay): a share
    // that stopped answering must not keep the user's own work waiting behind it.
    enum class Asker { user, pass };
    // Analyses the paths that the store holds queued; `finished` runs when the run has ended. The
    // outcome of each video is in the store. A video on a network volume is never looked at on
    // the GUI thread.
    void analyse(AnalysisStore* store, const QStringList& paths, std::function<void()> finished = {},
                 VideoWatch watch = {}, Asker asker = Asker::user);
    // Abandons a pass on a video on a network volume that is under way, before anything returns:
    // its run ends as stopped (its video stays queued) and its suggestions answer none; the work
    // already started is told to stop and ends by itself, and its answer is dropped. Every request
    // the user makes calls it first; a caller that looks at whether the engine is busy before it
    // asks calls it before looking.
    void giveWay();
    // Starts the engine and prepares its model; the outcome is left in the phase.
    void ensureModel(std::function<void()> finished = {});
    // Asks the current run to stop.
    void stop();
    // Before the program ends: the engine process is ended and built-in work told to stop.
    void shutDown();
    // Waits for the built-in work already started, at most `timeoutMs` (no limit for a negative
    // value); false when some was still running.
    bool finishWork(int timeoutMs = -1);
    // After a profile switch: the next child runs for the new profile.
    void resetForProfile();
    // The failure text of a broken phase.
    QString describeFailure(const QString& errorText) const;

    // ---- commands
    void fetchPeople(Reply<std::vector<FacePerson>> reply);
    void nameCluster(const QString& name, const QStringList& hashes, Reply<void> reply);
    void findSimilarFaces(const QString& name, Reply<QStringList> reply);
    void setRepresentative(const QString& name, const QString& hash, Reply<void> reply);
    void setPhoto(const QString& name, const QString& path, Reply<std::optional<QString>> reply);
    void forgetPerson(const QString& name, Reply<void> reply);
    void detectFaces(const QString& path, Reply<QStringList> reply);
    // Frame hashes per video key for each tag, or for the pool.
    using FrameHashes = std::map<QString, QStringList>;
    void findTagCandidates(const QString& tag, const FrameHashes& tagged, const FrameHashes& pool, int limit,
                           Reply<CandidatesResult> reply);
    void trainTagHeads(const std::map<QString, std::map<QString, bool>>& labels,
                       const FrameHashes& frameHashes, Reply<std::vector<TrainedHeadFit>> reply);
    void trainNsfwCorrection(const std::map<QString, bool>& labels, const FrameHashes& frameHashes,
                             Reply<NsfwCorrectionFit> reply);
    // Tag suggestions for one video, one request at a time in arrival order; none on any failure.
    void suggestTags(const QString& path, bool orientation, bool faces,
                     const std::map<QString, FrameHashes>& libraryTags,
                     std::function<void(std::optional<SuggestionsResult>)> reply);
    // The same with the neighbour tag prior (used by the built-in route only).
    void suggestTags(const QString& path, bool orientation, bool faces,
                     const std::map<QString, FrameHashes>& libraryTags, const NeighbourPrior& neighbours,
                     std::function<void(std::optional<SuggestionsResult>)> reply, Asker asker = Asker::user);
    // What the video's frames showed of each of its suggestions, for the evidence journal; built-in
    // route only (none from the Python engine, and none on any failure).
    void suggestWithExplanations(const QString& path, const std::vector<TagSuggestion>& suggestions,
                                 std::function<void(std::optional<SuggestionSightings>)> reply,
                                 Asker asker = Asker::user);

    // ---- the built-in classifier
    // Made on first use and kept for the run; none when the program has none.
    std::shared_ptr<BuiltInClassifier> builtInClassifier();
    // Replaces the classifier made from the options (one made elsewhere, a stand-in).
    void useBuiltInClassifier(std::shared_ptr<BuiltInClassifier> classifier)
    {
        m_classifier = std::move(classifier);
    }
    // Runs `work` with the built-in classifier on a worker thread, holding an inference ticket of
    // at most `limit`, and then `done` on this thread: with no text when the work ran, with the
    // reason when it could not start (no classifier, models being replaced). `work` gives up early
    // when its flag is set (the engine is going away).
    // A pass hands its own flag in `stop` (and gives way to nothing); the user's work gives way to
    // any pass first and stops only when the engine goes.
    void onBuiltInClassifier(std::chrono::milliseconds limit,
                             std::function<void(BuiltInClassifier&, const std::atomic_bool&)> work,
                             std::function<void(std::optional<QString>)> done,
                             std::shared_ptr<std::atomic_bool> stop = nullptr);
    // Whether the built-in route's models have been loaded.
    bool builtInModelLoaded() const { return m_builtInModelLoaded; }

    static constexpr auto replacingModelsText =
        "a model is being installed or removed \u2014 wait for that to finish, then try again";
    static constexpr auto builtInNotYetText =
        "that still needs the Python engine \u2014 it has no built-in version yet";
    static constexpr auto noPythonText = "no python3 found on this computer";
    static constexpr auto noScriptText = "the program has no engine.py \u2014 reinstall Brindlecast";
    static constexpr auto preparingText = "first run \u2014 loading the Safe/NSFW model";
    static constexpr auto busyText = "the engine is busy";

signals:
    void phaseChanged();
    void statusTextChanged();
    void countsChanged();
    // The engine kept a copy of a damaged file aside while answering a command (the file itself
    // was then rewritten from what could be read).
    void keptAside(const QString& copy);

private:
    struct Slot {
        Payload payload;
        std::function<void(const QString&)> onStatus;
        Reply<Payload> reply;
        std::unique_ptr<QTimer> deadline;
        std::optional<InferenceCounter::Ticket> ticket; // released with the slot
        quint64 child = 0;                              // which child the request went to
    };
    struct Run;

    bool usesBuiltIn() const;
    bool replacingModels() const;
    void setPhase(Phase phase);
    void setStatusText(const QString& text);
    void setCurrentName(const std::optional<QString>& name);
    void resetCounts();

    void readOutput();
    void readErrors();
    void childEnded(quint64 child);
    // Kills a child and lets go of it, waiting for its end at most `waitMs`.
    void endChild(QProcess* process, int waitMs);
    void deliver(const EngineEvent& event);
    void finishSlot(int id, std::expected<Payload, EngineError> outcome);
    void failChildSlots(quint64 child, const EngineError& error);
    void timedOut(int id);

    void runNextVideo();
    // Sends one video of the run to the Python engine, with its revision read beforehand.
    void analyseOnEngine(const QString& path, const SourceRevision& revision);
    bool beginReading(const QString& path);
    void endReading();
    void finishRun();
    void settleInterrupted();
    bool runIsCurrent() const;
    void builtInRun();
    void builtInNextVideo();
    void finishBuiltInRun();

    // The Python request path shared by the commands.
    void command(const QString& cmd, QJsonObject fields, std::chrono::milliseconds limit,
                 Reply<QJsonObject> reply);
    void acquireSuggestionSlot(std::function<void()> granted);
    void releaseSuggestionSlot();
    // Notes a pass on a video on a network volume as the one that gives way, abandoned by
    // `abandon`; for any other asker or video nothing. The function returned is called when the
    // work answers: false when the pass was abandoned before (its answer is dropped then).
    std::function<bool()> passOnShare(const QString& path, Asker asker,
                                      const std::shared_ptr<std::atomic_bool>& stop,
                                      std::function<void()> abandon);

    Options m_options;
    std::shared_ptr<InferenceCounter> m_inference;
    Phase m_phase;
    QString m_statusText;
    std::optional<QString> m_currentName;
    int m_doneCount = 0;
    int m_failedCount = 0;
    int m_totalCount = 0;

    QProcess* m_process = nullptr;
    quint64 m_child = 0; // counts children started
    EngineLineBuffer m_lineBuffer;
    EngineLineBuffer m_errorBuffer;
    std::map<int, Slot> m_slots;
    int m_nextRequestID = 1;
    bool m_modelLoaded = false;
    EngineErrorTail m_stderrTail;

    bool m_stopRequested = false;
    bool m_profileResetPending = false;
    std::unique_ptr<Run> m_run;

    std::shared_ptr<BuiltInClassifier> m_classifier;
    std::shared_ptr<std::atomic_bool> m_shuttingDown = std::make_shared<std::atomic_bool>(false);
    bool m_builtInModelLoaded = false;
    std::shared_ptr<std::atomic_bool> m_builtInCancel;

    bool m_suggestionBusy = false;
    std::deque<std::function<void()>> m_suggestionWaiters;

    // The pass on a video on a network volume under way, and how it is abandoned.
    struct Pass {
        quint64 run = 0; // the run it is, or 0 for suggestions
        std::shared_ptr<std::atomic_bool> stop;
        std::function<void()> abandon;
    };
    std::optional<Pass> m_pass;
    quint64 m_runs = 0; // counts runs; a run's answers are taken only while it is the current one

    // The built-in classifier's calls, one at a time on a thread of their own. Queued on the
    // shared pool they would each hold one of its threads while waiting for the one before, and
    // with the pool full, work that needs it (Qt's own image scaling among it) stalls.
    // Last, so that it is gone before anything its work might touch.
    QThreadPool m_builtInWork;
};

} // namespace brc
