#pragma once
// The Safe/NSFW analysis record of every video that was queued, analysed or marked, with the open
// profile's marks laid over them. Results describe a file and are shared by all profiles
// ("analysis.json" in the support folder); a person's Safe/NSFW answers live in the open
// profile's "marks.json". Every change is written at once, both files whole.
//
// A file that cannot be read in full gives what can be read of it (an entry that does not decode
// is left out, a cut tail keeps what stands before it) and is kept beside itself as
// "<name>.unreadable-…" before anything is saved over it; one that could not be copied aside stays
// unwritten until the store is pointed at a profile again. Each such file, and each failed write,
// is said in persistenceError and handed to takeTroubles for the user to be told.
//
// Lives on the GUI thread; everything is synchronous.

#include "analysis/VideoAnalysis.h"
#include "library/StorageTrouble.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <optional>
#include <vector>

namespace brc {

class AnalysisStore final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString persistenceError READ persistenceError NOTIFY persistenceErrorChanged)
    Q_PROPERTY(int revision READ revision NOTIFY recordsChanged)

public:
    static constexpr auto analysisFileName = "analysis.json";
    static constexpr auto marksFileName = "marks.json";

    // A store for the profile of that name under the support folder `root` (no profile when the
    // name is empty); loads both files.
    AnalysisStore(const QString& root, const QString& profileName, QObject* parent = nullptr);

    // Identity of the current profile binding: new at creation and at every switchProfile. Work
    // that spans suspensions notes it and abandons the store once it changed.
    const QUuid& contextID() const { return m_contextID; }
    // Every record by video key, with the marks laid over it.
    const QHash<QString, VideoAnalysis>& records() const { return m_records; }
    // The open profile's marks by video key; empty with no profile open.
    const QHash<QString, VideoMark>& marks() const { return m_marks; }
    const QString& marksFile() const { return m_marksFile; }
    QString analysisFile() const;
    bool profileOpen() const { return m_profileOpen; }
    // Counts every change of `records`, for views.
    int revision() const { return m_revision; }

    // The last read or write problem, empty when there is none.
    QString persistenceError() const;
    // What went wrong with the two files since the last call, oldest first: a file that could not
    // be read in full (and where its copy lies), a save that failed.
    QList<StorageTrouble> takeTroubles();
    // Whether each file is written (false after it was found unreadable and could not be copied
    // aside).
    bool analysisWritable() const { return m_analysisWritable; }
    bool marksWritable() const { return m_marksWritable; }

    // Points the store at another profile (empty: none open) and loads again. Saves nothing first:
    // every change was saved when it happened.
    void switchProfile(const QString& profileName);

    // The record under the path's video key; none when there is none.
    std::optional<VideoAnalysis> record(const QString& path) const;
    // Whether automatic classification should take the video: not when it has a user label or a
    // verdict, nor when its key was tried already.
    bool needsAnalysis(const QString& path, const QSet<QString>& tried) const;
    // Queues videos without a record and failed unlabelled ones.
    void enqueue(const QStringList& paths);
    // Queues finished or failed unlabelled videos again; returns how many.
    int requeue(const QStringList& paths);
    // Queues again every unlabelled video left analysing.
    void requeueInterrupted();
    // A queued video is now being analysed.
    void markAnalyzing(const QString& path);
    // An unlabelled video's analysis failed.
    void markFailed(const QString& path);
    // Stores a verdict; false (nothing changed) when the file is no longer in the expected state,
    // or when the verdict holds a number that is not finite.
    bool recordResult(const QString& path, const NsfwPrediction& prediction,
                      const std::vector<FrameScore>& frames, const std::optional<SourceRevision>& expected);
    // Records the user's answer for each video (nothing with no profile open); emits `marked` for
    // every path given once anything changed.
    void mark(NsfwLabel label, const QStringList& paths);

    // What the open profile's learnt Safe/NSFW boundary says of a record: its corrected NSFW
    // probability, none where the profile has none for it, or still being worked out (the
    // correction reads its files off the GUI thread and calls correctionChanged once it knows).
    struct CorrectedScore {
        bool pending = false;
        std::optional<double> probability;
        bool operator==(const CorrectedScore&) const = default;
    };
    // The records stay as the engine left them; only what the profile is shown and what it acts
    // on follow the correction.
    using VerdictCorrection = std::function<CorrectedScore(const VideoAnalysis&)>;
    void setVerdictCorrection(VerdictCorrection correction);
    // The profile's correction of a record that has a verdict; none without one.
    CorrectedScore correctedScore(const VideoAnalysis& record) const;
    // Whether the verdict the profile sees is not known yet: the machine's verdict waits for the
    // profile's correction of it, so that nothing shows or acts on the uncorrected one meanwhile.
    bool verdictPending(const VideoAnalysis& record) const;
    // The verdict the open profile sees and acts on: its own answer, else the machine's verdict
    // with the profile's correction, else the machine's alone; none while the correction is
    // pending.
    std::optional<NsfwLabel> shownLabel(const VideoAnalysis& record) const;
    // The correction was fitted anew, or has worked out what was pending: views read the
    // verdicts again.
    void correctionChanged();

signals:
    void recordsChanged();
    // "AnalysisStore.marked": a path as it was given to mark().
    void marked(const QString& path);
    void persistenceErrorChanged();
    // takeTroubles has something new.
    void troubleReported();

private:
    void bind(const QString& profileName);
    void load();
    void save();
    void putRecord(const QString& key, const VideoAnalysis& record);
    void setSaveProblem(const QString& text);
    void report(StorageTrouble trouble);

    QString m_root;
    QUuid m_contextID;
    QHash<QString, VideoAnalysis> m_records;
    QHash<QString, VideoMark> m_marks;
    QString m_marksFile;
    bool m_profileOpen = false;
    bool m_analysisWritable = true;
    bool m_marksWritable = true;
    QString m_readProblems;
    QString m_saveProblem;
    QList<StorageTrouble> m_troubles;
    int m_revision = 0;
    VerdictCorrection m_correction;
};

} // namespace brc
