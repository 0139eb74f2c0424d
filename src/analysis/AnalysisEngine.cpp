#include "analysis/AnalysisEngine.h"

#include "analysis/AnalysisStore.h"
#include "analysis/EngineLog.h"
#include "library/Support.h"
#include "modelpacks/AICapability.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QThreadPool>
#include <cstdio>

namespace brc {

using namespace std::chrono_literals;

// One analysis run over a list of videos.
struct AnalysisEngine::Run {
    QPointer<AnalysisStore> store;
    QUuid context;
    QString profile;
    QStringList list;
    qsizetype next = 0;
    std::function<void()> finished;
    bool builtIn = false;
    std::optional<InferenceCounter::Ticket> ticket; // built-in runs count for their whole length
    VideoWatch watch;
    std::optional<QString> reading; // the video whose work is under way
};

namespace {

QJsonObject hashesToJson(const AnalysisEngine::FrameHashes& hashes)
{
    QJsonObject o;
    for (const auto& [key, list] : hashes)
        o.insert(key, QJsonArray::fromStringList(list));
    return o;
}

// The program's own copy of the script: the installed data folder, else the source tree.
QString bundledScript()
{
    for (const QString& candidate : AICapability::bundledEngineScripts())
        if (QFileInfo(candidate).isFile())
            return candidate;
    return {};
}

std::optional<QString> environmentValue(const char* name)
{
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qEnvironmentVariable(name);
}

} // namespace

// ---- what a classifier that cannot do these says

namespace {
QString cannotText()
{
    return QString::fromUtf8(AnalysisEngine::builtInNotYetText);
}
} // namespace

std::expected<SuggestionsResult, QString> BuiltInClassifier::suggestTags(const SuggestionRequest&,
                                                                         const std::atomic_bool&)
{
    return std::unexpected(cannotText());
}

std::expected<SuggestionSightings, QString>
BuiltInClassifier::explainSuggestions(const QString&, const std::vector<TagSuggestion>&, const QString&,
                                      const std::atomic_bool&)
{
    return std::unexpected(cannotText());
}

std::expected<CandidatesResult, QString> BuiltInClassifier::findLookAlikes(const QString&, const FrameHashes&,
                                                                           const FrameHashes&, int)
{
    return std::unexpected(cannotText());
}

std::expected<std::vector<TrainedHeadFit>, QString>
BuiltInClassifier::fitTagHeads(const TagLabels&, const FrameHashes&, const QString&)
{
    return std::unexpected(cannotText());
}

std::expected<NsfwCorrectionFit, QString>
BuiltInClassifier::fitNSFWCorrection(const std::map<QString, bool>&, const FrameHashes&, const QString&)
{
    return std::unexpected(cannotText());
}

AnalysisEngine::AnalysisEngine(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_inference(m_options.inference)
{
    if (!m_inference)
        m_inference = std::make_shared<InferenceCounter>();
    m_builtInWork.setMaxThreadCount(1);
    if (!m_options.usesBuiltInEngine)
        m_options.usesBuiltInEngine = [] {
            return usesLocalEngine(environmentValue("BRC_ENGINE"), settings());
        };
}

AnalysisEngine::~AnalysisEngine()
{
    shutDown();
}

void AnalysisEngine::finishWork()
{
    m_builtInWork.waitForDone();
}

void AnalysisEngine::shutDown()
{
    // The program quits in order: the video being read did not stop it.
    endReading();
    m_shuttingDown->store(true);
    if (m_builtInCancel)
        m_builtInCancel->store(true);
    if (m_process) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(2000);
        delete std::exchange(m_process, nullptr);
    }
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
    m_currentName = name;
    emit countsChanged();
}

void AnalysisEngine::resetCounts()
{
    m_doneCount = m_failedCount = m_totalCount = 0;
    emit countsChanged();
}

bool AnalysisEngine::engineRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

// ---- the child process

std::expected<void, EngineError> AnalysisEngine::startEngine()
{
    if (usesBuiltIn())
        return std::unexpected(EngineError::rejected(builtInNotYetText));

    // The script in the support folder is refreshed whenever the program's copy is newer.
    const QString target = m_options.supportFolder + QStringLiteral("/engine/engine.py");
    const QString source = m_options.scriptSource.isEmpty() ? bundledScript() : m_options.scriptSource;
    const QFileInfo sourceInfo(source);
    const QFileInfo targetInfo(target);
    const bool haveSource = !source.isEmpty() && sourceInfo.isFile();
    if (targetInfo.exists()) {
        if (haveSource && sourceInfo.lastModified().isValid() && targetInfo.lastModified().isValid() &&
            sourceInfo.lastModified() > targetInfo.lastModified()) {
            QFile::remove(target);
            if (!QFile::copy(source, target))
                return std::unexpected(EngineError::rejected(
                    QStringLiteral("could not install the engine script at ") + target));
        }
    } else {
        if (!QDir().mkpath(targetInfo.absolutePath()))
            return std::unexpected(EngineError::rejected(QStringLiteral("could not create the folder ") +
                                                         targetInfo.absolutePath()));
        if (!haveSource)
            return std::unexpected(EngineError::rejected(noScriptText));
        if (!QFile::copy(source, target))
            return std::unexpected(
                EngineError::rejected(QStringLiteral("could not install the engine script at ") + target));
    }

    QStringList candidates = m_options.pythonCandidates;
    if (const auto chosen = environmentValue("BRC_ENGINE_PYTHON"))
        candidates.prepend(*chosen);
    QString python;
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable()) {
            python = candidate;
            break;
        }
    }
    if (python.isEmpty())
        return std::unexpected(EngineError::rejected(noPythonText));

    if (engineRunning())
        return {};

    const QString slug = currentProfileSlug();
    const QString hfHome = m_options.supportFolder + QStringLiteral("/models/hf");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HF_HOME"), hfHome);
    environment.insert(QStringLiteral("HF_HUB_DISABLE_TELEMETRY"), QStringLiteral("1"));
    environment.insert(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1"));
    environment.insert(QStringLiteral("BRC_PROFILE"), slug);

    auto* process = new QProcess(this);
    process->setProcessEnvironment(environment);
    process->setProgram(python);
    process->setArguments({target});
    process->start();
    if (!process->waitForStarted(10000)) {
        const QString reason = process->errorString();
        delete process;
        return std::unexpected(
            EngineError::rejected(QStringLiteral("could not start the engine: ") + reason));
    }
    if (m_process) {
        m_process->disconnect(this);
        m_process->deleteLater();
    }
    m_process = process;
    const quint64 child = ++m_child;
    m_lineBuffer = EngineLineBuffer();
    m_errorBuffer = EngineLineBuffer();
    m_modelLoaded = false;
    EngineLog::log(m_options.supportFolder,
                   QStringLiteral("spawn python=") + python + QStringLiteral(" script=") + target +
                       QStringLiteral(" profile=") + slug + QStringLiteral(" hf=") + hfHome,
                   true);
    connect(process, &QProcess::readyReadStandardOutput, this, &AnalysisEngine::readOutput);
    connect(process, &QProcess::readyReadStandardError, this, &AnalysisEngine::readErrors);
    connect(process, &QProcess::finished, this, [this, child] { childEnded(child); });
    return {};
}

void AnalysisEngine::readOutput()
{
    if (!m_process)
        return;
    static const bool echo = qEnvironmentVariableIsSet("BRC_EVENT_DEBUG");
    for (const QByteArray& line : m_lineBuffer.append(m_process->readAllStandardOutput())) {
        const auto event = parseEngineEvent(line);
        if (!event)
            continue;
        if (echo)
            std::fprintf(stderr, "[R] %s\n", line.constData());
        deliver(*event);
    }
}

void AnalysisEngine::readErrors()
{
    if (!m_process)
        return;
    for (const QByteArray& bytes : m_errorBuffer.append(m_process->readAllStandardError())) {
        const QString line = QString::fromUtf8(bytes);
        if (line.isEmpty())
            continue;
        EngineLog::log(m_options.supportFolder, line.left(EngineLog::stderrLineLength), false);
        m_stderrTail.add(line);
    }
}

void AnalysisEngine::childEnded(quint64 child)
{
    if (child == m_child && m_process) {
        readOutput();
        readErrors();
    }
    failChildSlots(child, EngineError::died());
}

void AnalysisEngine::failChildSlots(quint64 child, const EngineError& error)
{
    std::vector<int> ids;
    for (const auto& [id, slot] : m_slots)
        if (slot.child == child)
            ids.push_back(id);
    for (int id : ids)
        finishSlot(id, std::unexpected(error));
}

void AnalysisEngine::terminateProcess()
{
    m_profileResetPending = false;
    m_modelLoaded = false;
    if (!m_process)
        return;
    QProcess* process = m_process;
    m_process = nullptr;
    process->disconnect(this);
    process->kill();
    process->waitForFinished(2000);
    process->deleteLater();
    failChildSlots(m_child, EngineError::died());
}

std::expected<void, EngineError> AnalysisEngine::send(const QJsonObject& message)
{
    if (!engineRunning())
        return std::unexpected(EngineError::died());
    const int id = message.value("id").toInt();
    QJsonObject fields = message;
    fields.remove("id");
    auto line = encodeRequestLine(fields, id);
    if (!line)
        return std::unexpected(EngineError::rejected(line.error()));
    if (m_process->write(*line) != line->size())
        return std::unexpected(EngineError::died());
    return {};
}

void AnalysisEngine::request(QJsonObject fields, std::function<void(const QString&)> onStatus,
                             std::chrono::milliseconds limit, Reply<Payload> reply)
{
    if (limit <= 0ms)
        limit = m_options.commandLimit;
    auto ticket = m_inference->begin(limit);
    if (!ticket) {
        QMetaObject::invokeMethod(
            this, [reply] { reply(std::unexpected(EngineError::rejected(replacingModelsText))); },
            Qt::QueuedConnection);
        return;
    }
    const int id = m_nextRequestID++;
    Slot slot;
    slot.onStatus = std::move(onStatus);
    slot.reply = std::move(reply);
    slot.ticket = std::move(ticket);
    slot.child = m_child;
    slot.deadline = std::make_unique<QTimer>();
    slot.deadline->setSingleShot(true);
    connect(slot.deadline.get(), &QTimer::timeout, this, [this, id] { timedOut(id); });
    slot.deadline->start(limit);
    m_slots.emplace(id, std::move(slot));

    fields.insert("id", id);
    if (auto sent = send(fields); !sent)
        finishSlot(id, std::unexpected(sent.error()));
}

void AnalysisEngine::deliver(const EngineEvent& event)
{
    const auto it = m_slots.find(event.id);
    if (it == m_slots.end())
        return;
    switch (event.kind) {
    case EngineEventKind::status: {
        const QString text = engineStatusText(event.raw);
        if (!text.isEmpty() && it->second.onStatus)
            it->second.onStatus(text);
        break;
    }
    case EngineEventKind::hello:
    case EngineEventKind::result:
    case EngineEventKind::error:
        it->second.payload = event;
        break;
    case EngineEventKind::done:
        finishSlot(event.id, engineDoneOutcome(event.raw, it->second.payload));
        break;
    }
}

void AnalysisEngine::finishSlot(int id, std::expected<Payload, EngineError> outcome)
{
    const auto it = m_slots.find(id);
    if (it == m_slots.end())
        return;
    Reply<Payload> reply = std::move(it->second.reply);
    m_slots.erase(it); // releases the inference ticket and stops the deadline
    // Answers never arrive inside the call that caused them.
    QMetaObject::invokeMethod(
        this, [reply = std::move(reply), outcome = std::move(outcome)] { reply(outcome); },
        Qt::QueuedConnection);
}

void AnalysisEngine::timedOut(int id)
{
    if (!m_slots.count(id))
        return;
    // An engine that stops answering counts as dead: it is stopped so it cannot hold the models.
    EngineLog::log(m_options.supportFolder,
                   QStringLiteral("request ") + QString::number(id) +
                       QStringLiteral(" got no answer in time; stopping the engine"),
                   false);
    finishSlot(id, std::unexpected(EngineError::timedOut()));
    const bool resetPending = m_profileResetPending;
    terminateProcess();
    m_profileResetPending = resetPending;
}

void AnalysisEngine::sendCancel()
{
    QJsonObject message{{"cmd", "cancel"}, {"id", m_nextRequestID}};
    (void)send(message);
    ++m_nextRequestID;
}

QString AnalysisEngine::describeFailure(const QString& errorText) const
{
    return describeEngineFailure(errorText, m_stderrTail.lines());
}

// ---- runs

bool AnalysisEngine::runIsCurrent() const
{
    return m_run && !m_stopRequested && m_run->store && m_run->store->contextID() == m_run->context &&
           currentProfileSlug() == m_run->profile;
}

void AnalysisEngine::analyse(AnalysisStore* store, const QStringList& paths, std::function<void()> finished,
                             VideoWatch watch)
{
    auto finishNow = [finished] {
        if (finished)
            finished();
    };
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
    m_run->store = store;
    m_run->context = store->contextID();
    m_run->profile = currentProfileSlug();
    m_run->finished = std::move(finished);
    m_run->watch = std::move(watch);
    m_stopRequested = false;
    resetCounts();
    setPhase({Phase::Kind::starting, {}});

    auto queuedOnly = [this, paths] {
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
        m_run->ticket = m_inference->begin(m_options.analyseLimit * std::max<qsizetype>(1, paths.size()));
        queuedOnly();
        builtInRun();
        return;
    }

    setStatusText(QStringLiteral("starting engine"));
    if (auto started = startEngine(); !started) {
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
    if (!runIsCurrent()) {
        finishRun();
        return;
    }
    AnalysisStore* store = m_run->store;
    while (m_run->next < m_run->list.size()) {
        const QString path = m_run->list[m_run->next++];
        const auto record = store->record(path);
        if (!record || record->phase != AnalysisPhase::queued)
            continue;
        setCurrentName(QFileInfo(path).fileName());
        const auto revision = SourceRevision::current(path);
        if (!revision) {
            store->markFailed(path);
            ++m_failedCount;
            emit countsChanged();
            continue;
        }
        store->markAnalyzing(path);
        beginReading(path);
        QPointer<AnalysisEngine> self(this);
        request(
            QJsonObject{{"cmd", "analyse"}, {"path", path}},
            [self](const QString& text) {
                if (self)
                    self->setStatusText(text);
            },
            m_options.analyseLimit,
            [this, path, revision](std::expected<Payload, EngineError> outcome) {
                if (!m_run)
                    return;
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
        return;
    }
    finishRun();
}

void AnalysisEngine::beginReading(const QString& path)
{
    m_run->reading = path;
    if (m_run->watch.starting)
        m_run->watch.starting(path);
}

void AnalysisEngine::endReading()
{
    if (!m_run || !m_run->reading)
        return;
    const QString path = *std::exchange(m_run->reading, std::nullopt);
    if (m_run->watch.ended)
        m_run->watch.ended(path);
}

void AnalysisEngine::finishRun()
{
    endReading();
    if (m_phase.kind != Phase::Kind::broken)
        setPhase({Phase::Kind::idle, {}});
    setStatusText({});
    setCurrentName(std::nullopt);
    if (m_profileResetPending)
        terminateProcess();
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
        const auto revision = SourceRevision::current(path);
        if (!revision) {
            store->markFailed(path);
            ++m_failedCount;
            emit countsChanged();
            continue;
        }
        store->markAnalyzing(path);
        beginReading(path);
        m_builtInCancel = std::make_shared<std::atomic_bool>(false);
        auto cancel = m_builtInCancel;
        std::shared_ptr<BuiltInClassifier> classifier = m_classifier;
        QPointer<AnalysisEngine> self(this);
        m_builtInWork.start([self, classifier, cancel, path, revision] {
            auto verdict = classifier->classify(path, *cancel);
            QMetaObject::invokeMethod(
                self.data(),
                [self, verdict, path, revision] {
                    if (!self || !self->m_run)
                        return;
                    self->endReading();
                    if (!self->runIsCurrent()) {
                        self->finishBuiltInRun();
                        return;
                    }
                    AnalysisStore* store = self->m_run->store;
                    const bool stored =
                        verdict && store->recordResult(path, verdict->prediction, verdict->frames, revision);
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
        return;
    }
    finishBuiltInRun();
}

void AnalysisEngine::finishBuiltInRun()
{
    endReading();
    if (m_phase.kind != Phase::Kind::broken)
        setPhase({Phase::Kind::idle, {}});
    setStatusText({});
    setCurrentName(std::nullopt);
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
    if (m_phase.kind == Phase::Kind::preparing) {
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
    if (usesBuiltIn())
        return;
    if (m_phase.isBusy())
        m_profileResetPending = true;
    else
        terminateProcess();
}

// ---- commands

void AnalysisEngine::command(const QString& cmd, QJsonObject fields, std::chrono::milliseconds limit,
                             Reply<QJsonObject> reply)
{
    auto fail = [this, reply](EngineError error) {
        QMetaObject::invokeMethod(
            this, [reply, error] { reply(std::unexpected(error)); }, Qt::QueuedConnection);
    };
    if (m_phase.kind == Phase::Kind::broken)
        return fail(EngineError::died());
    if (auto started = startEngine(); !started)
        return fail(started.error());
    fields.insert("cmd", cmd);
    request(fields, {}, limit, [this, reply](std::expected<Payload, EngineError> outcome) {
        if (!outcome)
            return reply(std::unexpected(outcome.error()));
        if (!*outcome)
            return reply(std::unexpected(EngineError::died()));
        const QJsonObject& object = (*outcome)->raw;
        if (const auto copy = keptAsideFromReply(object))
            emit keptAside(*copy);
        if (object.value("message").isString())
            return reply(std::unexpected(EngineError::rejected(object.value("message").toString())));
        reply(object);
    });
}

namespace {

template <class T, class F>
AnalysisEngine::Reply<QJsonObject> mapped(AnalysisEngine::Reply<T> reply, F convert)
{
    return [reply = std::move(reply), convert](std::expected<QJsonObject, EngineError> outcome) {
        if (!outcome)
            return reply(std::unexpected(outcome.error()));
        if constexpr (std::is_void_v<T>)
            reply({});
        else
            reply(convert(*outcome));
    };
}

const auto nothing = [](const QJsonObject&) {};

} // namespace

void AnalysisEngine::fetchPeople(Reply<std::vector<FacePerson>> reply)
{
    command("face_people", {}, 0ms, mapped(std::move(reply), peopleFromReply));
}

void AnalysisEngine::nameCluster(const QString& name, const QStringList& hashes, Reply<void> reply)
{
    command("name_cluster", {{"name", name}, {"hashes", QJsonArray::fromStringList(hashes)}}, 0ms,
            mapped(std::move(reply), nothing));
}

void AnalysisEngine::findSimilarFaces(const QString& name, Reply<QStringList> reply)
{
    command("similar_faces", {{"name", name}}, 0ms,
            mapped(std::move(reply), [](const QJsonObject& o) { return textsFromReply(o, "faces"); }));
}

void AnalysisEngine::setRepresentative(const QString& name, const QString& hash, Reply<void> reply)
{
    command("set_representative", {{"name", name}, {"hash", hash}}, 0ms, mapped(std::move(reply), nothing));
}

void AnalysisEngine::setPhoto(const QString& name, const QString& path, Reply<std::optional<QString>> reply)
{
    // Looking for faces loads the face models first and may read a whole video.
    command("set_photo", {{"name", name}, {"path", path}}, m_options.prepareLimit,
            mapped(std::move(reply), [](const QJsonObject& o) -> std::optional<QString> {
                if (o.value("photo").isString())
                    return o.value("photo").toString();
                return std::nullopt;
            }));
}

void AnalysisEngine::forgetPerson(const QString& name, Reply<void> reply)
{
    command("forget_person", {{"name", name}}, 0ms, mapped(std::move(reply), nothing));
}

void AnalysisEngine::detectFaces(const QString& path, Reply<QStringList> reply)
{
    command("detect_faces", {{"path", path}}, m_options.prepareLimit,
            mapped(std::move(reply), [](const QJsonObject& o) { return textsFromReply(o, "faces"); }));
}

void AnalysisEngine::findTagCandidates(const QString& tag, const FrameHashes& tagged, const FrameHashes& pool,
                                       int limit, Reply<CandidatesResult> reply)
{
    if (usesBuiltIn()) {
        // Off the GUI thread; looks at no phase and starts no engine.
        auto outcome = std::make_shared<std::expected<CandidatesResult, QString>>();
        onBuiltInClassifier(
            m_options.commandLimit,
            [outcome, tag, tagged, pool, limit](BuiltInClassifier& classifier, const std::atomic_bool&) {
                *outcome = classifier.findLookAlikes(tag, tagged, pool, limit);
            },
            [outcome, reply](std::optional<QString> refusal) {
                if (refusal)
                    return reply(std::unexpected(EngineError::rejected(*refusal)));
                if (!*outcome)
                    return reply(std::unexpected(EngineError::rejected(outcome->error())));
                reply(**outcome);
            });
        return;
    }
    command("tag_candidates",
            {{"tag", tag}, {"tagged", hashesToJson(tagged)}, {"pool", hashesToJson(pool)}, {"limit", limit}},
            0ms, mapped(std::move(reply), candidatesFromReply));
}

void AnalysisEngine::trainTagHeads(const std::map<QString, std::map<QString, bool>>& labels,
                                   const FrameHashes& frameHashes, Reply<std::vector<TrainedHeadFit>> reply)
{
    auto refuse = [this, reply](const EngineError& error) {
        QMetaObject::invokeMethod(
            this, [reply, error] { reply(std::unexpected(error)); }, Qt::QueuedConnection);
    };
    if (m_phase.isBusy())
        return refuse(EngineError::rejected(busyText));
    if (usesBuiltIn()) {
        // Fitted on a worker, for the open profile: the window stays live while it runs.
        const QString profile = currentProfileSlug();
        auto outcome = std::make_shared<std::expected<std::vector<TrainedHeadFit>, QString>>();
        onBuiltInClassifier(
            m_options.prepareLimit,
            [outcome, labels, frameHashes, profile](BuiltInClassifier& classifier, const std::atomic_bool&) {
                *outcome = classifier.fitTagHeads(labels, frameHashes, profile);
            },
            [outcome, reply](std::optional<QString> refusal) {
                if (refusal)
                    return reply(std::unexpected(EngineError::rejected(*refusal)));
                if (!*outcome)
                    return reply(std::unexpected(EngineError::rejected(outcome->error())));
                reply(**outcome);
            });
        return;
    }
    QJsonObject byTag;
    for (const auto& [tag, videos] : labels) {
        QJsonObject o;
        for (const auto& [key, accepted] : videos)
            o.insert(key, accepted);
        byTag.insert(tag, o);
    }
    command("train", {{"labels", byTag}, {"frameHashes", hashesToJson(frameHashes)}}, m_options.prepareLimit,
            mapped(std::move(reply), trainedHeadFitsFromReply));
}

void AnalysisEngine::trainNsfwCorrection(const std::map<QString, bool>& labels,
                                         const FrameHashes& frameHashes, Reply<NsfwCorrectionFit> reply)
{
    auto refuse = [this, reply](const EngineError& error) {
        QMetaObject::invokeMethod(
            this, [reply, error] { reply(std::unexpected(error)); }, Qt::QueuedConnection);
    };
    if (m_phase.isBusy())
        return refuse(EngineError::rejected(busyText));
    if (usesBuiltIn()) {
        const QString profile = currentProfileSlug();
        auto outcome = std::make_shared<std::expected<NsfwCorrectionFit, QString>>();
        onBuiltInClassifier(
            m_options.prepareLimit,
            [outcome, labels, frameHashes, profile](BuiltInClassifier& classifier, const std::atomic_bool&) {
                *outcome = classifier.fitNSFWCorrection(labels, frameHashes, profile);
            },
            [outcome, reply](std::optional<QString> refusal) {
                if (refusal)
                    return reply(std::unexpected(EngineError::rejected(*refusal)));
                if (!*outcome)
                    return reply(std::unexpected(EngineError::rejected(outcome->error())));
                reply(**outcome);
            });
        return;
    }
    QJsonObject o;
    for (const auto& [key, nsfw] : labels)
        o.insert(key, nsfw);
    // A reply without its fit is a failure of the run, not a fit that was not made.
    command("train_nsfw", {{"labels", o}, {"frameHashes", hashesToJson(frameHashes)}}, m_options.prepareLimit,
            [reply = std::move(reply)](std::expected<QJsonObject, EngineError> outcome) {
                if (outcome && !outcome->value("fit").isObject())
                    return reply(
                        std::unexpected(EngineError::rejected(QStringLiteral("engine returned no fit"))));
                mapped(reply, nsfwCorrectionFitFromReply)(std::move(outcome));
            });
}

void AnalysisEngine::acquireSuggestionSlot(std::function<void()> granted)
{
    if (!m_suggestionBusy) {
        m_suggestionBusy = true;
        granted();
        return;
    }
    m_suggestionWaiters.push_back(std::move(granted));
}

void AnalysisEngine::releaseSuggestionSlot()
{
    if (m_suggestionWaiters.empty()) {
        m_suggestionBusy = false;
        return;
    }
    auto next = std::move(m_suggestionWaiters.front());
    m_suggestionWaiters.pop_front();
    QMetaObject::invokeMethod(this, next, Qt::QueuedConnection);
}

void AnalysisEngine::suggestTags(const QString& path, bool orientation, bool faces,
                                 const std::map<QString, FrameHashes>& libraryTags,
                                 std::function<void(std::optional<SuggestionsResult>)> reply)
{
    suggestTags(path, orientation, faces, libraryTags, NeighbourPrior{}, std::move(reply));
}

void AnalysisEngine::suggestTags(const QString& path, bool orientation, bool faces,
                                 const std::map<QString, FrameHashes>& libraryTags,
                                 const NeighbourPrior& neighbours,
                                 std::function<void(std::optional<SuggestionsResult>)> reply)
{
    auto answer = [this, reply](std::optional<SuggestionsResult> result) {
        QMetaObject::invokeMethod(
            this, [reply, result] { reply(result); }, Qt::QueuedConnection);
    };
    if (replacingModels())
        return answer(std::nullopt);
    acquireSuggestionSlot([this, path, orientation, faces, libraryTags, neighbours, reply, answer] {
        if (m_phase.kind != Phase::Kind::idle || replacingModels()) {
            releaseSuggestionSlot();
            return answer(std::nullopt);
        }
        if (usesBuiltIn()) {
            BuiltInClassifier::SuggestionRequest request{path,        orientation, faces,
                                                         libraryTags, neighbours,  currentProfileSlug()};
            auto outcome = std::make_shared<std::expected<SuggestionsResult, QString>>();
            onBuiltInClassifier(
                m_options.analyseLimit,
                [outcome, request](BuiltInClassifier& classifier, const std::atomic_bool& cancel) {
                    *outcome = classifier.suggestTags(request, cancel);
                },
                [this, outcome, reply](std::optional<QString> refusal) {
                    std::optional<SuggestionsResult> result;
                    if (!refusal && *outcome)
                        result = **outcome;
                    releaseSuggestionSlot();
                    reply(result);
                });
            return;
        }
        if (!startEngine()) {
            releaseSuggestionSlot();
            return answer(std::nullopt);
        }
        QJsonObject fields{
            {"cmd", "suggest_tags"}, {"path", path}, {"orientation", orientation}, {"faces", faces}};
        if (!libraryTags.empty()) {
            QJsonObject tags;
            for (const auto& [tag, videos] : libraryTags)
                tags.insert(tag, hashesToJson(videos));
            fields.insert("libraryTags", tags);
        }
        request(fields, {}, m_options.analyseLimit,
                [this, reply](std::expected<Payload, EngineError> outcome) {
                    std::optional<SuggestionsResult> result;
                    if (outcome && *outcome)
                        result = suggestionsFromReply((*outcome)->raw);
                    releaseSuggestionSlot();
                    reply(result);
                });
    });
}

void AnalysisEngine::suggestWithExplanations(const QString& path,
                                             const std::vector<TagSuggestion>& suggestions,
                                             std::function<void(std::optional<SuggestionSightings>)> reply)
{
    if (!usesBuiltIn()) {
        QMetaObject::invokeMethod(
            this, [reply] { reply(std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    const QString profile = currentProfileSlug();
    auto outcome = std::make_shared<std::expected<SuggestionSightings, QString>>();
    onBuiltInClassifier(
        m_options.analyseLimit,
        [outcome, path, suggestions, profile](BuiltInClassifier& classifier, const std::atomic_bool& cancel) {
            *outcome = classifier.explainSuggestions(path, suggestions, profile, cancel);
        },
        [outcome, reply](std::optional<QString> refusal) {
            if (refusal || !*outcome)
                return reply(std::nullopt);
            reply(**outcome);
        });
}

std::shared_ptr<BuiltInClassifier> AnalysisEngine::builtInClassifier()
{
    if (!m_classifier && m_options.makeClassifier)
        m_classifier = m_options.makeClassifier();
    return m_classifier;
}

void AnalysisEngine::onBuiltInClassifier(
    std::chrono::milliseconds limit, std::function<void(BuiltInClassifier&, const std::atomic_bool&)> work,
    std::function<void(std::optional<QString>)> done)
{
    const auto refuse = [this, done](const QString& text) {
        QMetaObject::invokeMethod(
            this, [done, text] { done(text); }, Qt::QueuedConnection);
    };
    const auto classifier = builtInClassifier();
    if (!classifier)
        return refuse(AICapability::Blocker::modelMissing(AICapability::visionName).message());
    auto ticket = m_inference->begin(limit);
    if (!ticket)
        return refuse(QString::fromUtf8(replacingModelsText));
    auto held = std::make_shared<std::optional<InferenceCounter::Ticket>>(std::move(ticket));
    auto cancel = m_shuttingDown;
    QPointer<AnalysisEngine> self(this);
    m_builtInWork.start([self, classifier, cancel, work, done, held] {
        work(*classifier, *cancel);
        AnalysisEngine* target = self.data();
        if (!target)
            return;
        QMetaObject::invokeMethod(
            target,
            [self, done, held] {
                held->reset(); // the models are free again before anyone hears of it
                if (self)
                    done(std::nullopt);
            },
            Qt::QueuedConnection);
    });
}

} // namespace brc

#include "moc_AnalysisEngine.cpp"
