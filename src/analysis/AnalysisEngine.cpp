// The engine's published state and its runs, on whichever route the settings choose.

#include "analysis/AnalysisEngine.h"

#include "analysis/AnalysisStore.h"
#include "library/BackgroundWork.h"
#include "library/DiskWork.h"
#include "library/Support.h"
#include "library/VolumeMap.h"
#include "modelpacks/AICapability.h"

#include <QFileInfo>

namespace brc {

// One analysis run over a list of videos.
struct AnalysisEngine::Run {
    // Callbacks from workers, shares and the child process capture this number and drop their
    // answer when m_run is gone or carries another one, so a late answer can't touch a newer run.
    quint64 serial = 0;
    // Becomes null if the store is destroyed during the run, which runIsCurrent() treats as the
    // end of the run.
    QPointer<AnalysisStore> store;
    // The store's context when the run began; a different contextID() later means the store was
    // bound to something else, and results must no longer be filed in it.
    QUuid context;
    QString profile;
    QStringList list;
    // Index of the next entry in list to look at. It moves on before the video is examined, so a
    // skipped or failed video isn't tried again in the same run.
    qsizetype next = 0;
    std::function<void()> finished;
    bool builtIn = false;
    std::optional<InferenceCounter::Ticket> ticket; // built-in runs count for their whole length
    // starting may refuse a video, which ends the run; ended is called once for each video that
    // was accepted.
    VideoWatch watch;
    std::optional<QString> reading; // the video whose work is under way
};

AnalysisEngine::AnalysisEngine(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_inference(m_options.inference)
{
    // From here on m_inference is never null, so the rest of the class uses it without a check.
    if (!m_inference)
        m_inference = std::make_shared<InferenceCounter>();
    // One thread means model loading and scoring jobs run one after another, never two at a time.
    m_builtInWork.setMaxThreadCount(1);
    if (!m_options.usesBuiltInEngine)
        m_options.usesBuiltInEngine = [] { return AICapability::usesLocal(); };
}

AnalysisEngine::~AnalysisEngine()
{
    shutDown();
}

bool AnalysisEngine::finishWork(int timeoutMs)
{
    // False when the time ran out with work still under way. This only waits; the cancel flags are
    // raised by shutDown() and stop().
    return m_builtInWork.waitForDone(timeoutMs);
}

void AnalysisEngine::shutDown()
{
    // The program quits in order: the video being read did not stop it.
    endReading();
    // These flags only ask the workers to stop; nothing here waits for them. They are shared
    // objects, so a worker can still read its own copy after the engine has let go of it.
    m_shuttingDown->store(true);
    if (m_builtInCancel)
        m_builtInCancel->store(true);
    if (m_pass && m_pass->stop)
        m_pass->stop->store(true);
    // m_process is emptied before the child is ended, so a second call, such as the destructor's
    // after an explicit shutDown(), finds nothing left to end.
    if (m_process)
        endChild(std::exchange(m_process, nullptr), 500);
}

QString AnalysisEngine::phaseName() const
{
    switch (m_phase.kind) {
    case Phase::Kind::idle:
        return QStringLiteral("idle");
    case Phase::Kind::broken:
        return QStringLiteral("broken");
    case Phase::Kind::starting:
        return QStringLiteral("starting");
    case Phase::Kind::preparing:
        return QStringLiteral("preparing");
    case Phase::Kind::working:
        return QStringLiteral("working");
    case Phase::Kind::stopping:
        return QStringLiteral("stopping");
    }
    return {};
}

bool AnalysisEngine::usesBuiltIn() const
{
    return m_options.usesBuiltInEngine();
}

bool AnalysisEngine::replacingModels() const
{
    return m_inference->isReplacingModels();
}

void AnalysisEngine::setPhase(Phase phase)
{
    // An unchanged phase emits nothing, and the new value is stored before the signal so that
    // listeners read the current one.
    if (phase == m_phase)
        return;
    m_phase = std::move(phase);
    emit phaseChanged();
}

void AnalysisEngine::setStatusText(const QString& text)
{
    if (text == m_statusText)
        return;
    m_statusText = text;
    emit statusTextChanged();
}

void AnalysisEngine::setCurrentName(const std::optional<QString>& name)
{
    if (name == m_currentName)
        return;
    // The current name has no signal of its own: it is announced together with the counts.
    m_currentName = name;
    emit countsChanged();
}

void AnalysisEngine::resetCounts()
{
    m_doneCount = m_failedCount = m_totalCount = 0;
    emit countsChanged();
}

// ---- runs

bool AnalysisEngine::runIsCurrent() const
{
    // The conditions under which a run may go on and file results: no stop asked for, the store
    // alive and still in the same context, the profile unchanged. It is tested before each video
    // and again when an answer arrives, since any of these can change while the work is under way.
    // The null test on the store must stay ahead of contextID().
    return m_run && !m_stopRequested && m_run->store && m_run->store->contextID() == m_run->context &&
           currentProfileSlug() == m_run->profile;
}

void AnalysisEngine::giveWay()
{
    // m_pass is set only for a background pass with at least one video on a network volume. Any
    // other run is left alone here, and the caller then meets the busy phase as usual.
    if (!m_pass)
        return;
    // The pass is moved out first because abandon ends the run, and the finishing methods reset
    // m_pass when it belongs to that run. The local copy keeps the closure alive while it
    // executes.
    const Pass pass = *std::exchange(m_pass, std::nullopt);
    if (pass.stop)
        pass.stop->store(true);
    if (pass.abandon)
        pass.abandon();
}

void AnalysisEngine::analyse(AnalysisStore* store, const QStringList& paths, std::function<void()> finished,
                             VideoWatch watch, Asker asker)
{
    // Takes its own copy of the callback, because the original is moved into the run further down.
    auto finishNow = [finished] {
        if (finished)
            finished();
    };
    // Must come before the busy test: abandoning the pass finishes its run and returns the phase
    // to idle, which lets the user's request through.
    if (asker == Asker::user)
        giveWay();
    // A request made while the engine is busy is not queued. Its callback still runs, at once and
    // before analyse() returns, and the videos' records are left as they were.
    if (m_phase.isBusy() || !store) {
        finishNow();
        return;
    }
    if (replacingModels()) {
        setStatusText(replacingModelsText);
        finishNow();
        return;
    }
    m_run = std::make_unique<Run>();
    m_run->serial = ++m_runs;
    m_run->store = store;
    m_run->context = store->contextID();
    m_run->profile = currentProfileSlug();
    m_run->finished = std::move(finished);
    m_run->watch = std::move(watch);
    // Cleared for the new run; a stop left over from the last one would make runIsCurrent() false
    // from the start.
    m_stopRequested = false;
    resetCounts();
    setPhase({Phase::Kind::starting, {}});
    // One path on a network volume is enough to make the whole pass abandonable.
    if (asker == Asker::pass && std::any_of(paths.cbegin(), paths.cend(),
                                            [](const QString& path) { return networkVolumeOf(path); })) {
        // Abandoned, the run ends as a stopped one does, at once; its video stays queued, and its
        // worker or child is told to stop and left to end.
        m_pass = Pass{m_run->serial, nullptr, [this, serial = m_run->serial] {
                          if (!m_run || m_run->serial != serial)
                              return;
                          m_stopRequested = true;
                          if (m_builtInCancel)
                              m_builtInCancel->store(true);
                          if (m_run->builtIn) {
                              finishBuiltInRun();
                              return;
                          }
                          terminateProcess();
                          finishRun();
                      }};
    }

    auto queuedOnly = [this, paths] {
        // Requeuing comes first so that videos left over from an interrupted run are found as
        // queued by the loop below. Paths without a record, or in another phase, are left out of
        // the run.
        m_run->store->requeueInterrupted();
        for (const QString& path : paths) {
            const auto record = m_run->store->record(path);
            if (record && record->phase == AnalysisPhase::queued)
                m_run->list.append(path);
        }
    };

    if (usesBuiltIn()) {
        m_run->builtIn = true;
        setStatusText(QStringLiteral("starting the built-in engine"));
        // The ticket allows one analyseLimit for each path given: five paths get five times the
        // limit, and an empty list still gets one. It is taken before the list is filtered, so it
        // can be longer than needed but not shorter. It lives in the run and goes with it.
        m_run->ticket = m_inference->begin(m_options.analyseLimit * std::max<qsizetype>(1, paths.size()));
        queuedOnly();
        builtInRun();
        return;
    }

    setStatusText(QStringLiteral("starting engine"));
    if (auto started = startEngine(); !started) {
        // The broken phase is set before finishRun(), which leaves that phase standing and turns
        // any other into idle.
        setPhase({Phase::Kind::broken, describeFailure(started.error().description())});
        finishRun();
        return;
    }
    queuedOnly();

    auto begin = [this] {
        if (m_run->list.isEmpty() || m_stopRequested) {
            finishRun();
            return;
        }
        setPhase({Phase::Kind::working, {}});
        // Counts the filtered list, so paths that were not queued don't hold the total above what
        // the run can reach.
        m_totalCount = int(m_run->list.size());
        emit countsChanged();
        runNextVideo();
    };
    if (m_modelLoaded) {
        begin();
        return;
    }
    setPhase({Phase::Kind::preparing, {}});
    setStatusText(preparingText);
    QPointer<AnalysisEngine> self(this);
    request(
        QJsonObject{{"cmd", "ensure_model"}},
        [self](const QString& text) {
            if (self)
                self->setStatusText(text);
        },
        m_options.prepareLimit,
        [this, begin](std::expected<Payload, EngineError> outcome) {
            if (!outcome) {
                // A load that ended because of a stop is not reported as a broken engine.
                if (!m_stopRequested)
                    setPhase({Phase::Kind::broken, describeFailure(outcome.error().description())});
                finishRun();
                return;
            }
            m_modelLoaded = true;
            begin();
        });
}

void AnalysisEngine::runNextVideo()
{
    // Each call starts at most one video and returns; the callback that receives the answer calls
    // it again. Videos that can be settled at once are passed over in the loop.
    if (!runIsCurrent()) {
        finishRun();
        return;
    }
    AnalysisStore* store = m_run->store;
    while (m_run->next < m_run->list.size()) {
        const QString path = m_run->list[m_run->next++];
        const auto record = store->record(path);
        // The record is looked up again because its phase may have changed since the list was
        // built.
        if (!record || record->phase != AnalysisPhase::queued)
            continue;
        setCurrentName(QFileInfo(path).fileName());
        if (networkVolumeOf(path)) {
            // The window never waits on a share: the revision is read on the share's own workers.
            QPointer<AnalysisEngine> self(this);
            runDiskWork(DiskWork::fileChecks, path, [self, serial = m_run->serial, path] {
                const auto revision = SourceRevision::current(path);
                postToGui(self, [serial, path, revision](AnalysisEngine& engine) {
                    // The run may have ended while the share was answering; the serial shows
                    // whether this is still the same one.
                    if (!engine.m_run || engine.m_run->serial != serial)
                        return;
                    if (revision) {
                        engine.analyseOnEngine(path, *revision);
                        return;
                    }
                    // Only a current run may mark the failure. Otherwise runNextVideo() below sees
                    // the same condition and finishes the run.
                    if (engine.runIsCurrent()) {
                        engine.m_run->store->markFailed(path);
                        ++engine.m_failedCount;
                        emit engine.countsChanged();
                    }
                    engine.runNextVideo();
                });
            });
            return;
        }
        const auto revision = SourceRevision::current(path);
        if (!revision) {
            store->markFailed(path);
            ++m_failedCount;
            emit countsChanged();
            continue;
        }
        analyseOnEngine(path, *revision);
        return;
    }
    finishRun();
}

void AnalysisEngine::analyseOnEngine(const QString& path, const SourceRevision& revision)
{
    // Tested again because reading the revision from a share takes time, during which a stop or a
    // profile switch can happen.
    if (!runIsCurrent()) {
        finishRun();
        return;
    }
    // A refusal ends the whole run, not just this video. It comes before markAnalyzing(), so the
    // video keeps its queued phase.
    if (!beginReading(path)) {
        finishRun();
        return;
    }
    m_run->store->markAnalyzing(path);
    QPointer<AnalysisEngine> self(this);
    request(
        QJsonObject{{"cmd", "analyse"}, {"path", path}},
        [self](const QString& text) {
            if (self)
                self->setStatusText(text);
        },
        m_options.analyseLimit,
        [this, path, revision, serial = m_run->serial](std::expected<Payload, EngineError> outcome) {
            if (!m_run || m_run->serial != serial)
                return;
            // Comes before the outcome is examined, so that the watch hears the end of the reading
            // on every path out of here, cancelled and dropped answers included.
            endReading();
            if (!outcome && outcome.error().kind() == EngineError::Kind::cancelled) {
                finishRun();
                return;
            }
            // A stop, a profile switch or a new store binding drops the answer in flight: it
            // must never be filed under another profile.
            if (!runIsCurrent()) {
                finishRun();
                return;
            }
            AnalysisStore* store = m_run->store;
            // Stays false unless the answer is a result event, its JSON parses and the store
            // accepts it; anything else counts as a failed video. The revision passed on is the
            // one read before the analysis, so the scores are tied to the file as it was then.
            bool stored = false;
            if (outcome && *outcome && (*outcome)->kind == EngineEventKind::result)
                if (const auto result = EngineResult::fromJson((*outcome)->raw))
                    stored = store->recordResult(path, result->prediction(unixTimeNow()),
                                                 result->frameScores(), revision);
            if (stored) {
                ++m_doneCount;
            } else {
                store->markFailed(path);
                ++m_failedCount;
            }
            emit countsChanged();
            runNextVideo();
        });
}

bool AnalysisEngine::beginReading(const QString& path)
{
    if (m_run->watch.starting && !m_run->watch.starting(path))
        return false;
    // Set only after the watch has agreed, so ended is not called for a refused video.
    m_run->reading = path;
    return true;
}

void AnalysisEngine::endReading()
{
    if (!m_run || !m_run->reading)
        return;
    // Cleared before the callback, which makes a second call harmless: the answer's callback ends
    // the reading, and finishRun() may then call this again.
    const QString path = *std::exchange(m_run->reading, std::nullopt);
    if (m_run->watch.ended)
        m_run->watch.ended(path);
}

void AnalysisEngine::settleInterrupted()
{
    // A video whose answer a stop, a failure of the engine or a profile switch dropped was not
    // analysed: it waits again as before the run took it, instead of showing as being analysed.
    if (m_run && m_run->store)
        m_run->store->requeueInterrupted();
}

void AnalysisEngine::finishRun()
{
    if (m_pass && m_run && m_pass->run == m_run->serial)
        m_pass.reset();
    endReading();
    settleInterrupted();
    if (m_phase.kind != Phase::Kind::broken)
        setPhase({Phase::Kind::idle, {}});
    setStatusText({});
    setCurrentName(std::nullopt);
    // Carries out the reset that resetForProfile() put off because the engine was busy.
    if (m_profileResetPending)
        terminateProcess();
    // The run leaves m_run before its callback is called, and the phase is already settled, so the
    // callback can start another analysis without its new run being overwritten.
    std::unique_ptr<Run> run = std::move(m_run);
    if (run && run->finished)
        run->finished();
}

void AnalysisEngine::builtInRun()
{
    auto fail = [this](const QString& text) {
        if (!m_stopRequested)
            setPhase({Phase::Kind::broken, describeFailure(text)});
        finishBuiltInRun();
    };
    if (!builtInClassifier()) {
        fail(AICapability::Blocker::modelMissing(AICapability::nsfwName).message());
        return;
    }
    auto begin = [this] {
        if (m_run->list.isEmpty() || m_stopRequested) {
            finishBuiltInRun();
            return;
        }
        setPhase({Phase::Kind::working, {}});
        m_totalCount = int(m_run->list.size());
        emit countsChanged();
        builtInNextVideo();
    };
    if (m_builtInModelLoaded) {
        begin();
        return;
    }
    setPhase({Phase::Kind::preparing, {}});
    setStatusText(QStringLiteral("loading the vision model"));
    // The worker holds its own reference, so the classifier outlives the load even if the engine
    // lets go of it.
    std::shared_ptr<BuiltInClassifier> classifier = m_classifier;
    QPointer<AnalysisEngine> self(this);
    m_builtInWork.start([self, classifier, begin, fail] {
        auto loaded = classifier->loadModels(true);
        QMetaObject::invokeMethod(
            self.data(),
            [self, loaded, begin, fail] {
                if (!self || !self->m_run)
                    return;
                if (!loaded) {
                    fail(loaded.error());
                    return;
                }
                self->m_builtInModelLoaded = true;
                begin();
            },
            Qt::QueuedConnection);
    });
}

void AnalysisEngine::builtInNextVideo()
{
    if (!runIsCurrent()) {
        finishBuiltInRun();
        return;
    }
    AnalysisStore* store = m_run->store;
    while (m_run->next < m_run->list.size()) {
        const QString path = m_run->list[m_run->next++];
        const auto record = store->record(path);
        if (!record || record->phase != AnalysisPhase::queued)
            continue;
        setCurrentName(QFileInfo(path).fileName());
        setStatusText(QStringLiteral("scoring with the built-in engine"));
        // A video on a share is looked at on the worker, never on the GUI thread.
        const bool onShare = networkVolumeOf(path).has_value();
        std::optional<SourceRevision> revision;
        if (!onShare) {
            revision = SourceRevision::current(path);
            if (!revision) {
                store->markFailed(path);
                ++m_failedCount;
                emit countsChanged();
                continue;
            }
        }
        if (!beginReading(path)) {
            finishBuiltInRun();
            return;
        }
        store->markAnalyzing(path);
        // A new flag for each video: stop() reaches the video now being scored, and an earlier
        // cancel doesn't carry over to the next one.
        m_builtInCancel = std::make_shared<std::atomic_bool>(false);
        auto cancel = m_builtInCancel;
        std::shared_ptr<BuiltInClassifier> classifier = m_classifier;
        QPointer<AnalysisEngine> self(this);
        m_builtInWork.start([self, classifier, cancel, path, revision, serial = m_run->serial] {
            std::optional<SourceRevision> read = revision;
            // Only a video on a share arrives without a revision. A wait that brings no answer and
            // a file that can't be read both end as an empty revision.
            if (!read)
                read = awaitDiskWork<std::optional<SourceRevision>>(
                           DiskWork::frames, path, *cancel,
                           [path](const std::atomic_bool&) { return SourceRevision::current(path); })
                           .value_or(std::nullopt);
            // Starts as a failure, so a video without a revision is marked failed without being
            // decoded.
            std::expected<BuiltInClassifier::Verdict, QString> verdict = std::unexpected(QString());
            if (read)
                verdict = classifier->classify(path, *cancel);
            QMetaObject::invokeMethod(
                self.data(),
                [self, verdict, path, read, serial] {
                    if (!self || !self->m_run || self->m_run->serial != serial)
                        return;
                    self->endReading();
                    // After a stop or a profile switch the verdict is dropped, and finishing the
                    // run puts the video back in the queue.
                    if (!self->runIsCurrent()) {
                        self->finishBuiltInRun();
                        return;
                    }
                    AnalysisStore* store = self->m_run->store;
                    const bool stored =
                        verdict && read &&
                        store->recordResult(path, verdict->prediction, verdict->frames, *read);
                    if (stored) {
                        ++self->m_doneCount;
                    } else {
                        store->markFailed(path);
                        ++self->m_failedCount;
                    }
                    emit self->countsChanged();
                    self->builtInNextVideo();
                },
                Qt::QueuedConnection);
        });
        // The next video's frames are read while this one is scored.
        for (qsizetype next = m_run->next; next < m_run->list.size(); ++next) {
            const auto queued = store->record(m_run->list[next]);
            if (queued && queued->phase == AnalysisPhase::queued) {
                m_classifier->readAhead(m_run->list[next]);
                break;
            }
        }
        return;
    }
    finishBuiltInRun();
}

void AnalysisEngine::finishBuiltInRun()
{
    if (m_pass && m_run && m_pass->run == m_run->serial)
        m_pass.reset();
    endReading();
    settleInterrupted();
    if (m_phase.kind != Phase::Kind::broken)
        setPhase({Phase::Kind::idle, {}});
    setStatusText({});
    setCurrentName(std::nullopt);
    // As in finishRun(), the run is moved out before its callback. Its inference ticket is given
    // back only when this local goes out of scope, after the callback has returned.
    std::unique_ptr<Run> run = std::move(m_run);
    if (run && run->finished)
        run->finished();
}

void AnalysisEngine::ensureModel(std::function<void()> finished)
{
    auto done = [finished] {
        if (finished)
            finished();
    };
    giveWay();
    // Any phase but idle turns the call away, a broken engine included; the callback still runs.
    if (m_phase.kind != Phase::Kind::idle) {
        done();
        return;
    }
    if (usesBuiltIn()) {
        if (!builtInClassifier()) {
            setPhase(
                {Phase::Kind::broken,
                 describeFailure(AICapability::Blocker::modelMissing(AICapability::nsfwName).message())});
            done();
            return;
        }
        if (m_builtInModelLoaded) {
            done();
            return;
        }
        // Loading takes a second or two: it runs on a worker while the phase says so.
        setPhase({Phase::Kind::preparing, {}});
        setStatusText(QString::fromUtf8(preparingText));
        // Shared between the worker, which writes it, and the closing callback, which reads it. It
        // starts as success, so a refusal has to be written into it explicitly.
        auto outcome = std::make_shared<std::expected<void, QString>>();
        onBuiltInClassifier(
            m_options.prepareLimit,
            [outcome](BuiltInClassifier& classifier, const std::atomic_bool&) {
                *outcome = classifier.loadModels(true);
            },
            [this, outcome, done](std::optional<QString> refusal) {
                if (refusal)
                    *outcome = std::unexpected(*refusal);
                if (*outcome)
                    m_builtInModelLoaded = true;
                // The phase is touched only if it still says preparing; the loaded flag above is
                // kept either way.
                if (m_phase.kind == Phase::Kind::preparing) {
                    setStatusText({});
                    if (*outcome)
                        setPhase({Phase::Kind::idle, {}});
                    else
                        setPhase({Phase::Kind::broken, describeFailure(outcome->error())});
                }
                done();
            });
        return;
    }
    if (auto started = startEngine(); !started) {
        setPhase({Phase::Kind::broken, describeFailure(started.error().description())});
        done();
        return;
    }
    if (m_modelLoaded) {
        done();
        return;
    }
    setPhase({Phase::Kind::preparing, {}});
    request(QJsonObject{{"cmd", "ensure_model"}}, {}, m_options.prepareLimit,
            [this, done](std::expected<Payload, EngineError> outcome) {
                if (outcome) {
                    m_modelLoaded = true;
                    setPhase({Phase::Kind::idle, {}});
                } else if (m_phase.kind == Phase::Kind::preparing) {
                    setPhase({Phase::Kind::broken, describeFailure(outcome.error().description())});
                }
                done();
            });
}

void AnalysisEngine::stop()
{
    if (!m_phase.isBusy())
        return;
    // A built-in run is not ended here. The flags are raised, and the run finishes when the
    // worker's answer comes back and runIsCurrent() is false.
    if (m_run && m_run->builtIn) {
        m_stopRequested = true;
        if (m_builtInCancel)
            m_builtInCancel->store(true);
        setPhase({Phase::Kind::stopping, {}});
        setStatusText(QStringLiteral("stopping\u2026"));
        return;
    }
    if (!engineRunning())
        return;
    m_stopRequested = true;
    // During a model load the child is ended outright instead of being sent a cancel, and the
    // phase returns to idle at once.
    if (m_phase.kind == Phase::Kind::preparing) {
        // Carried across terminateProcess() so that a pending profile reset has the same value
        // after the call as before it.
        const bool resetPending = m_profileResetPending;
        setPhase({Phase::Kind::idle, {}});
        setStatusText(QStringLiteral("stopped during model load \u2014 the next Analyse resumes it"));
        terminateProcess();
        m_profileResetPending = resetPending;
        return;
    }
    setPhase({Phase::Kind::stopping, {}});
    setStatusText(QStringLiteral("stopping\u2026"));
    sendCancel();
}

void AnalysisEngine::resetForProfile()
{
    // The built-in route has no child process to restart; its runs notice a profile switch through
    // runIsCurrent().
    if (usesBuiltIn())
        return;
    // A busy engine is not cut off: the reset waits until finishRun().
    if (m_phase.isBusy())
        m_profileResetPending = true;
    else
        terminateProcess();
}
} // namespace brc

#include "moc_AnalysisEngine.cpp"
