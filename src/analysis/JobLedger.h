#pragma once
// One profile's history of analysis jobs ("jobs.json" in its profile folder): which videos were
// asked to be analysed together, when the job ran, the stages it passed and what became of each
// video. A job moves requested → running → done, cancelled or failed; nothing moves it back and
// nothing removes it.
//
// The video being analysed is marked in its job before any work on it starts and unmarked when
// that work ends, either way. A mark found at load means the program stopped while reading that
// video (it may have crashed on it): the video is kept as stopped, passed over by automatic
// analysis and told once, until the user retries it. The passes that run while a video plays keep
// their mark beside the jobs ("reading.json"); one left over becomes a failed job holding that
// video as stopped, so that it can be retried the same way.
//
// A file that does not read in full gives the jobs that can be read; it is kept beside itself
// ("jobs.json.unreadable-<stamp>") before anything is written over it, and told once
// (takeTroubles). Only a ledger whose damaged file could not be kept aside never writes: it stays
// read-only for its whole life and says so in persistenceError, and then no mark can be written
// either, so the callers read no video. Every change is written before it is published. Lives on
// the GUI thread; everything is synchronous.

#include "library/StorageTrouble.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <optional>
#include <vector>

namespace brc {

class JobLedger final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList jobList READ jobList NOTIFY jobsChanged)
    Q_PROPERTY(QString persistenceError READ persistenceErrorText NOTIFY persistenceErrorChanged)

public:
    static constexpr auto fileName = "jobs.json";
    static constexpr auto passMarkFileName = "reading.json";

    enum class Phase { requested, running, done, cancelled, failed };
    static QString phaseRawValue(Phase phase);
    static std::optional<Phase> phaseFromRawValue(const QString& text);

    struct Checkpoint {
        QString stage;
        double completedAt = 0; // seconds since 1970
        QHash<QString, QString> summary;

        static std::optional<Checkpoint> fromJson(const QJsonValue& json);
        QJsonObject toJson() const;
        bool operator==(const Checkpoint&) const = default;
    };

    struct Job {
        QString id; // "<profile>/<UUID>"
        double createdAt = 0;
        std::optional<double> startedAt;
        std::optional<double> finishedAt;
        Phase phase = Phase::requested;
        QStringList paths;                   // full paths, each once, in the order first given
        std::vector<Checkpoint> checkpoints; // in the order reached
        QHash<QString, QString> outcomes;    // path → "done", "failed", "interrupted", "not reached"
        std::optional<QString> reading;      // the path being analysed now
        QStringList stopped;                 // paths the program stopped while reading

        static std::optional<Job> fromJson(const QJsonValue& json);
        QJsonObject toJson() const;
        bool operator==(const Job&) const = default;
    };

    // The ledger of the profile with that slug under the support folder `root`; loads its file.
    JobLedger(const QString& root, const QString& profile, QObject* parent = nullptr);

    const QString& file() const { return m_file; }
    const QString& profile() const { return m_profile; }
    const QHash<QString, Job>& jobs() const { return m_jobs; }
    const std::optional<QString>& persistenceError() const { return m_persistenceError; }
    QString persistenceErrorText() const { return m_persistenceError.value_or(QString()); }
    bool writable() const { return m_writable; }
    // The jobs newest first, as maps of their JSON fields, for views.
    QVariantList jobList() const;

    // The name of the folder holding the file, without ".brcprofile".
    QString profilePart() const;
    // Whether the id is "<profile part>/<something>".
    bool owns(const QString& id) const;

    // A new requested job over the paths (repeats dropped); stored when the ledger could write it,
    // which the caller checks with job().
    Job request(const QStringList& paths);
    std::optional<Job> job(const QString& id) const;
    std::optional<Job> ownJob(const QString& id) const;
    // Each gives the updated job, or none when its requirement fails or the write failed.
    std::optional<Job> start(const QString& id);
    std::optional<Job> addCheckpoint(const QString& id, const QString& stage,
                                     const QHash<QString, QString>& summary);
    std::optional<Job> recordOutcome(const QString& id, const QString& path, const QString& outcome);
    std::optional<Job> finish(const QString& id, Phase phase);

    // Marks the path as being analysed in its running job (written before the caller starts the
    // work on it), and takes the mark away again.
    std::optional<Job> markReading(const QString& id, const QString& path);
    std::optional<Job> clearReading(const QString& id);
    // The same for a pass outside any job; false when the mark could not be written.
    bool markPassReading(const QString& path);
    void clearPassReading();
    // Every video some job holds as stopped.
    QSet<QString> stoppedPaths() const;
    // The videos found stopped when the ledger loaded, for the one notice.
    const QStringList& stoppedAtLoad() const { return m_stoppedAtLoad; }
    // The user asked for these videos again: no job holds them as stopped any more.
    bool forgetStopped(const QStringList& paths);
    // What the load found damaged, for the user to be told once; empties the list.
    QList<StorageTrouble> takeTroubles();

signals:
    void jobsChanged();
    void persistenceErrorChanged();

private:
    void load();
    void takeLeftOverMarks();
    QString passMarkFile() const;
    bool save(const Job& job);
    bool saveAll(const QHash<QString, Job>& updated);
    void setPersistenceError(const std::optional<QString>& text);

    QString m_file;
    QHash<QString, Job> m_jobs;
    std::optional<QString> m_persistenceError;
    QString m_profile;
    QStringList m_stoppedAtLoad;
    QList<StorageTrouble> m_troubles;
    bool m_writable = true;
};

// What the user is told of videos the program stopped while reading: one line each, "<file name>
// was not analysed: the program stopped while reading it".
QString stoppedReadingText(const QStringList& paths);

// What the user is told when analysis stopped because a video could not be marked as being read:
// `why` (the ledger's persistence error), and why that stops it.
QString notMarkedText(const QString& why);

} // namespace brc
