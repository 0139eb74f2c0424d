// The external Python engine: the child process and its line protocol.

#include "analysis/AnalysisEngine.h"
#include "analysis/EngineLog.h"
#include "library/Support.h"
#include "modelpacks/AICapability.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace brc {

using namespace std::chrono_literals;

namespace {

// The program's own copy of the script: the installed data folder, else the source tree.
QString bundledScript()
{
    // The order of the list decides: the first path that is a file wins. An empty result means
    // that there is no copy to install.
    for (const QString& candidate : AICapability::bundledEngineScripts())
        if (QFileInfo(candidate).isFile())
            return candidate;
    return {};
}

// A variable that is set but empty gives an empty text, not none. As an interpreter path it then
// fails the isFile() test below and the next candidate is tried.
std::optional<QString> environmentValue(const char* name)
{
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qEnvironmentVariable(name);
}

} // namespace

bool AnalysisEngine::engineRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

// Installs or refreshes the script, picks the interpreter and starts the child. The script and
// interpreter checks run on each call, and only after them does a running child end it early, so
// success means a child that has started. It runs on the caller's thread and blocks while the
// process starts.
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
    // An installed script is enough by itself: without a copy to compare with, it is used as it
    // stands.
    if (targetInfo.exists()) {
        // Strictly newer only: equal times leave the installed script alone, and a time that
        // cannot be read never causes a replacement.
        if (haveSource && sourceInfo.lastModified().isValid() && targetInfo.lastModified().isValid() &&
            sourceInfo.lastModified() > targetInfo.lastModified()) {
            // QFile::copy does not overwrite an existing file, so the old script has to go first.
            QFile::remove(target);
            if (!QFile::copy(source, target))
                return std::unexpected(EngineError::rejected(
                    QStringLiteral("could not install the engine script at ") + target));
        }
    } else {
        // QFile::copy creates no folders either.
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
    // Put first, so it wins over the configured candidates; if it is not an executable file the
    // search simply goes on with them.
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
    // Python buffers its output in blocks when it writes to a pipe; without this the events would
    // arrive late and in bursts.
    environment.insert(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1"));
    // The environment is fixed when the process starts, so a child keeps this profile until it is
    // replaced.
    environment.insert(QStringLiteral("BRC_PROFILE"), slug);

    auto* process = new QProcess(this);
    process->setProcessEnvironment(environment);
    process->setProgram(python);
    process->setArguments({target});
    process->start();
    // Waits at most 10000 ms. On failure the new object is deleted and m_process is still what it
    // was.
    if (!process->waitForStarted(10000)) {
        const QString reason = process->errorString();
        delete process;
        return std::unexpected(
            EngineError::rejected(QStringLiteral("could not start the engine: ") + reason));
    }
    // What is left here is a child that no longer runs, so no time is spent waiting for it.
    if (m_process)
        endChild(std::exchange(m_process, nullptr), 0);
    m_process = process;
    // Each child gets its own number, and requests remember it. The end of an old child then
    // cannot fail requests that were sent to its successor.
    const quint64 child = ++m_child;
    // Fresh buffers, or half a line left by the old child would be joined to the first line of the
    // new one.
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
    // Static: the variable is looked up at the first read and the answer holds for the life of the
    // program.
    static const bool echo = qEnvironmentVariableIsSet("BRC_EVENT_DEBUG");
    for (const QByteArray& line : m_lineBuffer.append(m_process->readAllStandardOutput())) {
        const auto event = parseEngineEvent(line);
        // A line that is no event, such as a stray print of a Python library, is skipped and does
        // not disturb the protocol.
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
        // Only the log gets the shortened line; the tail keeps it whole for describeFailure().
        EngineLog::log(m_options.supportFolder, line.left(EngineLog::stderrLineLength), false);
        m_stderrTail.add(line);
    }
}

void AnalysisEngine::childEnded(quint64 child)
{
    // What the child wrote just before it ended is read first, so a request whose "done" is still
    // in the pipe gets its real answer. Only the requests left after that are failed.
    if (child == m_child && m_process) {
        readOutput();
        readErrors();
    }
    failChildSlots(child, EngineError::died());
}

void AnalysisEngine::failChildSlots(quint64 child, const EngineError& error)
{
    // The ids are collected first because finishSlot() erases from m_slots, which would break a
    // loop running over it.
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
    // endChild() cuts the signals, so childEnded() will not run for this child; its open requests
    // are therefore failed here. m_process is null before that happens.
    endChild(std::exchange(m_process, nullptr), 250);
    failChildSlots(m_child, EngineError::died());
}

void AnalysisEngine::endChild(QProcess* process, int waitMs)
{
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning)
        process->kill();
    // A child that reads a file on a share that stopped answering cannot end before the share
    // answers (the kernel lets no process go that waits on a file system's answer): it is waited
    // for a moment only, and its object goes once the child has ended. Deleted before, the object
    // would wait for it.
    const bool ended = process->state() == QProcess::NotRunning || process->waitForFinished(waitMs);
    // Without a parent, the object of a child that has not ended yet is not deleted along with the
    // engine.
    process->setParent(nullptr);
    if (ended)
        process->deleteLater();
    else
        connect(process, &QProcess::finished, process, &QObject::deleteLater);
}

// Writes one request line. The id travels inside `message` and is taken out again, because
// encodeRequestLine() wants it separately. A line that could not be written whole is reported as a
// dead engine.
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

// Opens a slot for the request and sends it. The slot owns the reply, the inference ticket and the
// deadline, so all three end together when finishSlot() erases it. The caller must have started
// the engine; otherwise the request ends with "died".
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
    // Stored before the line is sent, so a failed send ends like any other outcome, through
    // finishSlot().
    m_slots.emplace(id, std::move(slot));

    fields.insert("id", id);
    if (auto sent = send(fields); !sent)
        finishSlot(id, std::unexpected(sent.error()));
}

void AnalysisEngine::deliver(const EngineEvent& event)
{
    // Events for a request that has already ended, for instance by timeout, find no slot and are
    // dropped.
    const auto it = m_slots.find(event.id);
    if (it == m_slots.end())
        return;
    switch (event.kind) {
    case EngineEventKind::status: {
        const QString text = engineStatusText(event.raw);
        // Status texts are passed on directly from here, while the final reply is queued.
        if (!text.isEmpty() && it->second.onStatus)
            it->second.onStatus(text);
        break;
    }
    case EngineEventKind::hello:
    case EngineEventKind::result:
    case EngineEventKind::error:
        // Only remembered: a later payload replaces an earlier one, and the request stays open
        // until "done" arrives. An error event is likewise judged only then, by
        // engineDoneOutcome().
        it->second.payload = event;
        break;
    case EngineEventKind::done:
        finishSlot(event.id, engineDoneOutcome(event.raw, it->second.payload));
        break;
    }
}

// The one way a request ends. The slot is erased at the first call, so a second one for the same
// id does nothing and `reply` runs once at most.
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
    // Finished before the child is stopped, so this request reports a timeout; the others on the
    // same child are failed as "died" by terminateProcess().
    finishSlot(id, std::unexpected(EngineError::timedOut()));
    // terminateProcess() clears the pending profile reset, but a timeout must not lose it, so it
    // is put back afterwards.
    const bool resetPending = m_profileResetPending;
    terminateProcess();
    m_profileResetPending = resetPending;
}

// Sent under a fresh id without a slot, so whatever the engine answers to it is dropped by
// deliver(). A failed send is ignored: without a running child there is nothing to cancel.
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
} // namespace brc
