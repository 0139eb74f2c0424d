#pragma once
// The look-alike search of the playlist panel: for the open tag it splits the analysis records
// into examples (analysed videos carrying the tag) and a pool (analysed videos that do not), asks
// the engine which pool videos look like the examples, and keeps the answer for the panel: the
// candidates, a note on what the search could and could not use, and whether it is loading.
// Examples still to analyse are analysed first, unreadable pool videos re-analysed in batches;
// the search then runs again once the engine is free. Accepting a candidate tags it; rejecting
// one records that it is not this tag.
//
// A video is handed to the engine for the search at most once while the panel lives, so a video
// the engine cannot analyse never holds the search back or makes it loop. A video whose analysis
// the user stopped before it was reached is neither counted as unreadable nor handed over again
// by the search's own runs; turning the search on again may hand it over. Lives on the GUI
// thread with the panel; file checks run on worker threads.

#include "analysis/AnalysisEngine.h"
#include "analysis/VideoAnalysis.h"
#include "library/TagTable.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <functional>
#include <optional>

namespace brc {

class AIController;
class Library;
class PlaybackController;

// How the records sort for one tag (pure; the search's first step).
struct LookAlikeSort {
    AnalysisEngine::FrameHashes examples;
    AnalysisEngine::FrameHashes pool;
    QStringList unreadable;     // pool videos the engine cannot read
    QStringList earlierModel;   // tagged, analysed with another model
    QStringList changedOnDisk;  // tagged, changed since their analysis
    QStringList notAnalysed;    // tagged, without a prediction
    QStringList stillToAnalyse; // tagged videos an analysis can still make examples of, by key
    QStringList givenUp;        // tagged videos no analysis will make examples of
    // Every tagged, visible video: examples, still to analyse and given up.
    int tagged() const { return int(examples.size() + stillToAnalyse.size() + givenUp.size()); }
};

struct LookAlikeInput {
    const QHash<QString, VideoAnalysis>* records = nullptr;
    QSet<QString> changedOnDisk; // keys whose file changed since the analysis
    const TagTable* tags = nullptr;
    const QSet<QString>* hidden = nullptr;
    QString tag;
    QString modelID;
    std::function<bool(const QString& key)> rejected; // the user said the video is not the tag
    QSet<QString> handedOver;                         // videos already handed to the engine for a search
};
LookAlikeSort sortForLookAlikes(const LookAlikeInput& input);

// What the panel says of a tag whose videos are too unlike each other for a good prototype.
QString tooUnlikeSentence(const QString& tag, double spread, double limit);

// The keys of the records that have a stored revision and whose file is no longer in that state.
QSet<QString> keysChangedOnDisk(const QHash<QString, VideoAnalysis>& records);

class LookAlikeSearch final : public QObject {
    Q_OBJECT

public:
    struct Candidate {
        QString key;
        double score = 0;
        bool operator==(const Candidate&) const = default;
    };

    LookAlikeSearch(Library& library, AIController& ai, PlaybackController& player,
                    QObject* parent = nullptr);

    bool on() const { return m_on; }
    const QList<Candidate>& candidates() const { return m_candidates; }
    const std::optional<QString>& note() const { return m_note; }
    bool loading() const { return m_loading; }
    const std::optional<QString>& pendingTag() const { return m_pendingTag; }
    // The open tag; none unless a tag playlist is open.
    std::optional<QString> openTag() const;

    // The toggle: asks whether the tags feature is ready, flips, and starts a search when on.
    void toggle();
    // Starts a search for the open tag (nothing when none is open).
    void start();
    // Accept tags the candidate with the open tag; reject records that it is not.
    void accept(const QString& key);
    void reject(const QString& key);

signals:
    void changed();

private:
    void run(const QString& tag);
    void sorted(const QString& tag, const QSet<QString>& changedOnDisk);
    void answered(const QString& tag, const LookAlikeSort& sort, const CandidatesResult& answer);
    void reanalyse(const QString& tag, const QStringList& batch, int eligible, const QStringList& existing,
                   int missing);
    void append(const QString& sentence);
    void setLoading(bool on);
    // After an analysis the search started: runs again at once when it still waits for it.
    void analysisEnded(const QString& tag);
    // After the re-analysis of pool videos: those a stopped analysis did not reach were not
    // re-analysed.
    void reanalysisEnded(const QString& tag, const QStringList& keys, bool stopped);
    void engineMoved();
    void openTagMoved();
    bool engineBusy() const;

    Library& m_library;
    QPointer<AIController> m_ai;
    QPointer<PlaybackController> m_player;
    bool m_on = false;
    QList<Candidate> m_candidates;
    std::optional<QString> m_note;
    bool m_loading = false;
    std::optional<QString> m_pendingTag;
    QSet<QString> m_widened;
    QSet<QString> m_gone;
    QSet<QString> m_stopped; // pool videos whose re-analysis was stopped before it reached them
    QSet<QString> m_handedOver;
    std::optional<QString> m_lastTag;
};

} // namespace brc
