#pragma once
// The views' front of the evidence database: it owns the open profile's EvidenceStore, stores
// the proposals of a suggestion pass, runs transcriptions into the store, and serves a video's
// evidence spans with a staleness mark, cached per video while the file stays the same.
//
// Lives on the GUI thread; only the body of a transcription runs on a worker thread, where the
// store's own lock serialises it against the GUI thread's calls. Nothing here throws: failures
// land in `problem`, which views may show, and `changeCount` rises whenever evidence may have
// changed.

#include "EvidenceProposal.h"
#include "EvidenceStore.h"
#include "SpeechPass.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace brc {

class EvidenceJournal final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString problem READ problemText NOTIFY problemChanged)
    Q_PROPERTY(int changeCount READ changeCount NOTIFY changeCountChanged)
    Q_PROPERTY(bool hasStore READ hasStore NOTIFY storeChanged)

public:
    // One stored evidence row, ready for display.
    struct Span {
        qint64 id = 0;
        QString label;
        double start = 0;
        double end = 0;
        QString reason;
        std::optional<double> confidence;
        TimedEvidence::Decision decision = TimedEvidence::Decision::pending;
        bool isStale = false; // made from another state of the file than the one on disk now
        double peak = 0;      // where it was strongest; the start when the row does not say
        bool operator==(const Span&) const = default;
    };

    using TranscribeResult = std::expected<SpeechPassResult, SpeechPassFailure>;

    explicit EvidenceJournal(QString root, QObject* parent = nullptr);
    // Closes the open store.
    ~EvidenceJournal() override;

    const std::optional<QString>& problem() const { return m_problem; }
    QString problemText() const { return m_problem.value_or(QString()); }
    void setProblem(std::optional<QString> problem);
    int changeCount() const { return m_changeCount; }
    void raiseChangeCount();
    bool hasStore() const { return m_store != nullptr; }
    // The open profile's store; none while no profile is open or when it could not be opened.
    std::shared_ptr<EvidenceStore> store() const { return m_store; }
    const std::optional<QString>& openProfile() const { return m_openProfile; }
    const QString& root() const { return m_root; }
    // Before the program ends: closes the store and waits for a speech pass to see that, at most
    // `timeoutMs` (no limit for a negative value); false when one was still running.
    bool finishWork(int timeoutMs = -1);

    // Points the journal at a profile: closes the open store (anyone still holding it gets "the
    // store is closed"), empties the cache, and opens the profile's store unless the key is
    // absent or empty. Nothing happens when that profile's store is already open.
    void openProfile(const std::optional<QString>& key);

    // Runs the speech pass for the video on a worker thread and calls `done` on this thread
    // with its result. `progress` is called from worker threads. Without a store the pass is
    // refused with "no profile is open".
    void transcribe(const QString& path, std::shared_ptr<SpeechTranscribing> transcriber,
                    std::function<void(const SpeechProgress&)> progress,
                    std::function<void(TranscribeResult)> done);

    // Stores the proposals of one suggestion pass of one video: they replace the video's pending
    // rows of that capability, source, space and file revision. Answered rows and pending rows
    // of older revisions stay.
    void recordEvidence(const QString& path, TimedEvidence::Capability capability, const QString& source,
                        const QString& space, const QList<double>& frameTimes,
                        const QHash<QString, EvidenceProposal::TagSighting>& sightings);

    // Stores where the tags are said in the video's transcript as `tags` evidence of the source
    // transcriptSource: they replace that source's pending rows of the video's file revision.
    // Nothing happens without a store or a transcript.
    void recordMentions(const QString& path, const QStringList& tags);
    static constexpr auto transcriptSource = "transcript";

    // The video's rows of the capability, by start then id.
    QList<Span> spans(const QString& path, TimedEvidence::Capability capability);
    // Those whose label equals `label` exactly.
    QList<Span> spansLabelled(const QString& path, const QString& label,
                              TimedEvidence::Capability capability);

    // Mirrors a verdict on a suggested tag onto the video's `tags` rows of that label, whatever
    // their decision (no verdict sets pending), then drops the video's cache entry, sets the
    // problem to the last failure (none when all succeeded) and raises the change count.
    void mirrorVerdict(const QString& path, const QString& tag,
                       std::optional<TimedEvidence::Decision> verdict);

    // Forgets the cached spans of one video.
    void forgetCached(const QString& path) { m_cache.remove(path); }

signals:
    void problemChanged();
    void changeCountChanged();
    // The store was opened, closed or replaced.
    void storeChanged();

private:
    struct CacheEntry {
        std::optional<TimedEvidence::SourceRevision> revision;
        TimedEvidence::Capability capability = TimedEvidence::Capability::tags;
        QList<Span> spans;
    };

    QString m_root;
    std::optional<QString> m_problem;
    int m_changeCount = 0;
    std::shared_ptr<EvidenceStore> m_store;
    std::optional<QString> m_openProfile;
    QHash<QString, CacheEntry> m_cache;
};

} // namespace brc
