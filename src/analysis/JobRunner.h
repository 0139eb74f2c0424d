#pragma once
// Takes one requested job of the job ledger through the analysis engine and records how it went:
// refused when the profile changed, the engine is busy or the job cannot run; otherwise the job is
// started, its videos queued in the analysis store and analysed, one outcome is written per video
// ("done", "failed", "interrupted", "not reached") and the job finishes done, failed or
// cancelled. Each video is marked in the job while it is read (see JobLedger), and a video that
// cannot be marked is not read: the job stops there (`stoppedUnmarked`). Videos that the program
// stopped while reading before are passed over ("not reached") and told through `passedOver`.
// One runner per ledger; lives on the GUI thread.

#include "analysis/AnalysisEngine.h"
#include "analysis/JobLedger.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <expected>
#include <functional>
#include <optional>

namespace brc {

class AnalysisStore;

class JobRunner final : public QObject {
    Q_OBJECT

public:
    enum class Refusal { notRequested, alreadyStarted, empty, engineBusy, profileChanged, persistence };
    // The refusal's case name ("engineBusy").
    static QString refusalName(Refusal refusal);

    using Result = std::expected<JobLedger::Job, Refusal>;
    // The analysis itself: analyses the paths queued in the store, telling `watch` around each
    // video, and calls `done` when it ended.
    using Execute = std::function<void(AnalysisStore* store, const QStringList& paths,
                                       AnalysisEngine::VideoWatch watch, std::function<void()> done)>;

    // A runner that analyses with the engine's analyse.
    JobRunner(JobLedger* ledger, AnalysisEngine* engine, AnalysisStore* store, QObject* parent = nullptr);
    // A runner with another analysis action (tests); `engineBusy` answers whether the engine is busy.
    JobRunner(JobLedger* ledger, std::function<bool()> engineBusy, AnalysisStore* store, Execute execute,
              QObject* parent = nullptr);

    // Runs the job; `finished` gets the job as the ledger holds it afterwards (also when it ended
    // failed or cancelled), or the refusal. Refusals before the analysis answer at once.
    void run(const QString& jobID, std::function<void(Result)> finished);

    // The app's stop action: marks the running job cancelled in the ledger. The caller also stops
    // the engine.
    void cancelRunning();

    const std::optional<QString>& runningID() const { return m_runningID; }
    bool cancellationRequested() const { return m_cancellationRequested; }

signals:
    // A job left out these videos: the program stopped while reading them before.
    void passedOver(const QStringList& paths);
    // The job stopped before a video that could not be marked as being read; `why` is the
    // ledger's persistence error.
    void stoppedUnmarked(const QString& why);

private:
    void afterExecute(const QString& jobID, const QStringList& paths, const QStringList& passed,
                      const QUuid& context, std::function<void(Result)> finished);

    QPointer<JobLedger> m_ledger;
    QPointer<AnalysisStore> m_store;
    std::function<bool()> m_engineBusy;
    Execute m_execute;
    std::optional<QString> m_runningID;
    bool m_cancellationRequested = false;
};

} // namespace brc
