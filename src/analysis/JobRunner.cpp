/*
 * Runs one ledger job at a time. `run` checks that the job may go, splits its paths into those to
 * read and those to pass over, and hands the first group to the analysis action. When that action
 * reports its end, `afterExecute` turns the store's records into outcomes and closes the job.
 * `m_runningID` is set from the start until that end and blocks a second run meanwhile, even after
 * `cancelRunning`.
 */
#include "analysis/JobRunner.h"

#include "analysis/AnalysisEngine.h"
#include "analysis/AnalysisStore.h"
#include "library/Support.h"

namespace brc {

QString JobRunner::refusalName(Refusal refusal)
{
    switch (refusal) {
    case Refusal::notRequested:
        return QStringLiteral("notRequested");
    case Refusal::alreadyStarted:
        return QStringLiteral("alreadyStarted");
    case Refusal::empty:
        return QStringLiteral("empty");
    case Refusal::engineBusy:
        return QStringLiteral("engineBusy");
    case Refusal::profileChanged:
        return QStringLiteral("profileChanged");
    case Refusal::persistence:
        return QStringLiteral("persistence");
    }
    // Reached only by a value outside the enum; without a default case the compiler can warn when
    // a new refusal has no name here.
    return {};
}

// Wraps the engine in the two functions the other constructor takes. Both hold it through a
// QPointer, so a destroyed engine counts as not busy.
JobRunner::JobRunner(JobLedger* ledger, AnalysisEngine* engine, AnalysisStore* store, QObject* parent)
    : JobRunner(
          ledger, [engine = QPointer<AnalysisEngine>(engine)] { return engine && engine->isBusy(); }, store,
          [engine = QPointer<AnalysisEngine>(engine)](AnalysisStore* s, const QStringList& paths,
                                                      AnalysisEngine::VideoWatch watch,
                                                      std::function<void()> done) {
              // With the engine gone `done` is still called, so `afterExecute` runs and the job
              // does not stay the running one.
              if (engine)
                  engine->analyse(s, paths, std::move(done), std::move(watch));
              else
                  done();
          },
          parent)
{
}

JobRunner::JobRunner(JobLedger* ledger, std::function<bool()> engineBusy, AnalysisStore* store,
                     Execute execute, QObject* parent)
    : QObject(parent), m_ledger(ledger), m_store(store), m_engineBusy(std::move(engineBusy)),
      m_execute(std::move(execute))
{
}

void JobRunner::run(const QString& jobID, std::function<void(Result)> finished)
{
    // Takes `finished` by reference, so it may only be used before `run` returns; the callback of
    // the analysis copies `finished` instead.
    auto refuse = [&finished](Refusal refusal) { finished(std::unexpected(refusal)); };
    if (!m_ledger || !m_store || m_ledger->profile() != currentProfileSlug())
        return refuse(Refusal::profileChanged);
    // Two separate conditions: a job of this runner that has not ended, and an engine busy with
    // other work.
    if (m_runningID || m_engineBusy())
        return refuse(Refusal::engineBusy);
    const auto job = m_ledger->job(jobID);
    if (!job)
        return refuse(Refusal::notRequested);
    if (job->phase != JobLedger::Phase::requested)
        return refuse(Refusal::alreadyStarted);
    const QStringList paths = job->paths;
    if (paths.isEmpty()) {
        // An empty job is taken through start to failed, so it leaves the requested phase and a
        // second run gets alreadyStarted instead of empty.
        m_ledger->start(jobID);
        m_ledger->finish(jobID, JobLedger::Phase::failed);
        return refuse(Refusal::empty);
    }
    if (!m_ledger->start(jobID))
        return refuse(Refusal::persistence);
    m_runningID = jobID;
    m_cancellationRequested = false;
    // Remembers which context the store had at the start; `afterExecute` compares it to notice
    // that the store has moved to another one during the analysis.
    const QUuid context = m_store->contextID();
    if (!m_ledger->addCheckpoint(jobID, QStringLiteral("queued"),
                                 {{"videos", QString::number(paths.size())}})) {
        m_runningID.reset();
        return refuse(Refusal::persistence);
    }
    // A video the program stopped while reading is not read again until the user retries it.
    const QSet<QString> stopped = m_ledger->stoppedPaths();
    QStringList reading;
    QStringList passed;
    // Both lists keep the job's order. Of five paths with two stopped before, three are enqueued
    // and read, while the checkpoints still count five.
    for (const QString& path : paths)
        (stopped.contains(path) ? passed : reading).append(path);
    if (!passed.isEmpty())
        emit passedOver(passed);
    m_store->enqueue(reading);
    // The callbacks below can run after the runner or the ledger is destroyed, so they hold
    // guarded pointers and a copy of the job's id.
    QPointer<JobRunner> self(this);
    QPointer<JobLedger> ledger(m_ledger);
    // A video that cannot be marked is not read: should it stop the program, nothing would keep
    // it from being read again at every start.
    AnalysisEngine::VideoWatch watch{[self, ledger, jobID](const QString& path) {
                                         if (ledger && ledger->markReading(jobID, path))
                                             return true;
                                         if (self)
                                             emit self->stoppedUnmarked(
                                                 ledger ? ledger->persistenceErrorText() : QString());
                                         return false;
                                     },
                                     [ledger, jobID](const QString&) {
                                         if (ledger)
                                             ledger->clearReading(jobID);
                                     }};
    // Hands on all paths, not just those read, because the passed ones get an outcome too. If the
    // runner is gone by then, `finished` is not called.
    m_execute(m_store, reading, std::move(watch), [self, jobID, paths, passed, context, finished] {
        if (self)
            self->afterExecute(jobID, paths, passed, context, finished);
    });
}

void JobRunner::afterExecute(const QString& jobID, const QStringList& paths, const QStringList& passed,
                             const QUuid& context, std::function<void(Result)> finished)
{
    // Clears the running job before answering, so `finished` can start the next job from inside
    // its own call.
    auto end = [this, &finished](Result result) {
        m_runningID.reset();
        finished(std::move(result));
    };
    if (!m_ledger)
        return end(std::unexpected(Refusal::profileChanged));
    // `cancelRunning` may have closed the job already; it is then reported as it stands, without
    // outcomes and without a second finish.
    const auto job = m_ledger->job(jobID);
    if (job && job->phase == JobLedger::Phase::cancelled)
        return end(*job);

    // Records of another profile or store context do not describe this job, so it ends cancelled
    // before any of them is read. The flag also covers a cancel that the ledger does not show as
    // its phase.
    if (m_ledger->profile() != currentProfileSlug() || !m_store || m_store->contextID() != context ||
        m_cancellationRequested) {
        const auto cancelled = m_ledger->finish(jobID, JobLedger::Phase::cancelled);
        return end(cancelled ? Result(*cancelled) : std::unexpected(Refusal::persistence));
    }

    bool allDone = true;
    for (const QString& path : paths) {
        // The store may still hold a record of a passed video from an earlier analysis; ignoring
        // it keeps an old "done" from counting for this job.
        const auto record = passed.contains(path) ? std::nullopt : m_store->record(path);
        QString outcome = QStringLiteral("not reached");
        if (record) {
            switch (record->phase) {
            case AnalysisPhase::analyzing:
                outcome = QStringLiteral("interrupted");
                break;
            case AnalysisPhase::done:
                outcome = QStringLiteral("done");
                break;
            case AnalysisPhase::failed:
                outcome = QStringLiteral("failed");
                break;
            // Still queued means the analysis ended before this video, so "not reached" stands.
            case AnalysisPhase::queued:
                break;
            }
        }
        // One video without a finished verdict fails the whole job: done, done and a passed video
        // give two "done" outcomes, one "not reached" and a failed job.
        allDone = allDone && record && record->phase == AnalysisPhase::done;
        if (!m_ledger->recordOutcome(jobID, path, outcome))
            return end(std::unexpected(Refusal::persistence));
    }
    if (!m_ledger->addCheckpoint(jobID, QStringLiteral("engine-pass"),
                                 {{"outcomes", QString::number(paths.size())}}))
        return end(std::unexpected(Refusal::persistence));
    const auto done = m_ledger->finish(jobID, allDone ? JobLedger::Phase::done : JobLedger::Phase::failed);
    if (!done)
        return end(std::unexpected(Refusal::persistence));
    end(*done);
}

void JobRunner::cancelRunning()
{
    if (!m_runningID || !m_ledger)
        return;
    // Set before the ledger is written, so `afterExecute` treats the job as cancelled even if that
    // write fails. `m_runningID` stays, since the analysis has yet to report its end.
    m_cancellationRequested = true;
    m_ledger->finish(*m_runningID, JobLedger::Phase::cancelled);
}

} // namespace brc

#include "moc_JobRunner.cpp"
