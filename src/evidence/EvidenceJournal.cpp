/*
 * Connects the views to the open profile's evidence store. The two record methods read the file's
 * revision, let EvidenceProposal build rows, and replace the pending rows with them or delete
 * those when nothing was found; then they drop the video's cache entry and raise the change count.
 * Reading goes through spans(), which trusts a cache entry only while the file's revision and the
 * capability match. A transcription holds its own pointer to the store, so the profile can change
 * while it runs.
 */
#include "EvidenceJournal.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QThreadPool>
#include <cmath>

namespace brc {

namespace {

// The one worker pool of transcriptions; the journal waits for it before it goes.
QThreadPool& speechWorkers()
{
    // Made on first use and not deleted. At most two transcriptions run at once and further ones
    // queue; all journals share the pool, so waiting for it waits for the passes of each of them.
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(2);
        return made;
    }();
    return *pool;
}

// Tests whether a cache entry still fits the file. Two absent revisions count as the same, so a
// missing file can still be answered from the cache, and the times must match exactly.
bool sameRevision(const std::optional<TimedEvidence::SourceRevision>& a,
                  const std::optional<TimedEvidence::SourceRevision>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || (a->bytes == b->bytes && a->modifiedAt == b->modifiedAt);
}

// Unlike sameRevision, this allows the modification time to differ by less than a millisecond:
// 100.0004 against 100 is current, 100.002 is stale. Without a revision on either side the row
// cannot be matched to the file and counts as stale.
bool isStale(const std::optional<TimedEvidence::SourceRevision>& current,
             const std::optional<TimedEvidence::SourceRevision>& row)
{
    return !current || !row || row->bytes != current->bytes ||
           std::fabs(row->modifiedAt - current->modifiedAt) >= 0.001;
}

} // namespace

EvidenceJournal::EvidenceJournal(QString root, QObject* parent) : QObject(parent), m_root(std::move(root)) {}

EvidenceJournal::~EvidenceJournal()
{
    // Waits without a limit, because a running worker still uses this object to post its result.
    // Results posted but not yet delivered are dropped with the object.
    finishWork();
}

bool EvidenceJournal::finishWork(int timeoutMs)
{
    // Closing must come before the wait: it is what makes a running pass end early instead of
    // transcribing to the end.
    if (m_store)
        m_store->close();
    // A pass still running ends at its next store call; its result is not wanted any more.
    return speechWorkers().waitForDone(timeoutMs);
}

void EvidenceJournal::setProblem(std::optional<QString> problem)
{
    // An unchanged problem emits nothing, so repeated successes do not make the views update.
    if (m_problem == problem)
        return;
    m_problem = std::move(problem);
    emit problemChanged();
}

void EvidenceJournal::raiseChangeCount()
{
    ++m_changeCount;
    emit changeCountChanged();
}

void EvidenceJournal::openProfile(const std::optional<QString>& key)
{
    // The key alone is not enough: after a failed open there is no store, so asking for the same
    // profile again tries once more.
    if (m_store && m_openProfile == key)
        return;
    if (m_store) {
        // Dropping the pointer would not close the store while a transcription still shares it, so
        // it is closed explicitly.
        m_store->close();
        m_store.reset();
    }
    // Entries are keyed by path only, so those of the previous profile would otherwise be served
    // for this one.
    m_cache.clear();
    m_openProfile = key;
    if (!key || key->isEmpty()) {
        emit storeChanged();
        return;
    }
    auto opened = EvidenceStore::open(m_root, *key);
    if (opened) {
        m_store = std::move(*opened);
        setProblem(std::nullopt);
    } else {
        setProblem(opened.error().message());
    }
    emit storeChanged();
    raiseChangeCount();
}

void EvidenceJournal::transcribe(const QString& path, std::shared_ptr<SpeechTranscribing> transcriber,
                                 std::function<void(const SpeechProgress&)> progress,
                                 std::function<void(TranscribeResult)> done)
{
    // The pointer is copied on the calling thread, so the worker does not touch m_store. If the
    // profile changes meanwhile, the pass meets its own closed store and cannot write into the new
    // profile.
    std::shared_ptr<EvidenceStore> store = m_store;
    speechWorkers().start([this, path, transcriber = std::move(transcriber), store = std::move(store),
                           progress = std::move(progress), done = std::move(done)]() mutable {
        TranscribeResult result =
            store ? SpeechPass(transcriber, store, std::nullopt).run(path, progress)
                  : TranscribeResult(std::unexpected(
                        SpeechPassFailure(SpeechPassRefusal::failed(QStringLiteral("no profile is open")))));
        // Queued onto this object's thread, so `done` runs from its event loop, also for the
        // refusal without a store.
        QMetaObject::invokeMethod(
            this, [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); },
            Qt::QueuedConnection);
    });
}

void EvidenceJournal::recordEvidence(const QString& path, TimedEvidence::Capability capability,
                                     const QString& source, const QString& space,
                                     const QList<double>& frameTimes,
                                     const QHash<QString, EvidenceProposal::TagSighting>& sightings)
{
    if (!m_store)
        return;
    // Rows are tied to a file revision, so without one nothing is written and the rows already
    // stored stay.
    const auto revision = readSourceRevision(path);
    if (!revision) {
        setProblem(QStringLiteral("“") + QFileInfo(path).fileName() +
                   QStringLiteral("” is no longer on disk, so its evidence was not recorded."));
        return;
    }
    QList<TimedEvidence> proposals;
    for (auto it = sightings.constBegin(); it != sightings.constEnd(); ++it) {
        // Each tag gets its own readings over all the frame times, so a frame without a hit for
        // this tag counts as a miss, and each tag is held to its own bar.
        const QList<FrameReading> readings = EvidenceProposal::frameReadings(it.key(), frameTimes, it->hits);
        // The last two arguments allow one missed frame inside a span and accept a span of one
        // frame. With frames at 0, 2, 4 and 6 s, hits at 0 and 4 give one span, hits at 0 and 6
        // give two.
        proposals += EvidenceProposal::spans(readings, capability, path, source, it->bar, secondsSince1970(),
                                             space, revision, 1, 1);
    }
    std::expected<void, EvidenceError> outcome;
    // An empty list names no video or source whose rows should go, so a pass that found nothing
    // deletes its predecessor's pending rows by explicit scope.
    if (!proposals.isEmpty()) {
        if (auto replaced = m_store->replacePending(proposals); !replaced)
            outcome = std::unexpected(replaced.error());
    } else if (auto deleted = m_store->deletePending(path, capability, source, space, revision); !deleted) {
        outcome = std::unexpected(deleted.error());
    }
    setProblem(outcome ? std::nullopt : std::optional<QString>(outcome.error().message()));
    m_cache.remove(path);
    raiseChangeCount();
}

void EvidenceJournal::recordMentions(const QString& path, const QStringList& tags)
{
    if (!m_store)
        return;
    const auto lines = m_store->readTranscript(path);
    if (!lines) {
        setProblem(lines.error().message());
        return;
    }
    // Without a transcript the mentions recorded earlier stay; only a transcript in which no tag
    // is said clears the pending ones below.
    if (lines->isEmpty())
        return;
    const auto revision = readSourceRevision(path);
    if (!revision)
        return; // the file went away; its transcript moments would point at nothing
    const QString source = QLatin1String(transcriptSource);
    QList<TimedEvidence> proposals;
    for (const QString& tag : tags)
        proposals += EvidenceProposal::mentions(*lines, tag, path, source, secondsSince1970(), revision);
    std::expected<void, EvidenceError> outcome;
    if (!proposals.isEmpty()) {
        if (auto replaced = m_store->replacePending(proposals); !replaced)
            outcome = std::unexpected(replaced.error());
    } else if (auto deleted =
                   m_store->deletePending(path, TimedEvidence::Capability::tags, source, {}, revision);
               !deleted) {
        outcome = std::unexpected(deleted.error());
    }
    setProblem(outcome ? std::nullopt : std::optional<QString>(outcome.error().message()));
    m_cache.remove(path);
    raiseChangeCount();
}

QList<EvidenceJournal::Span> EvidenceJournal::spans(const QString& path, TimedEvidence::Capability capability)
{
    // Read on each call, also when the cache answers, because this is how a changed file is
    // noticed.
    const auto current = readSourceRevision(path);
    const auto cached = m_cache.constFind(path);
    // Every caller asks for one capability; an entry of another is read again.
    if (cached != m_cache.constEnd() && sameRevision(cached->revision, current) &&
        cached->capability == capability)
        return cached->spans;
    if (!m_store)
        return {};
    const auto rows = m_store->readEvidence(path, capability);
    if (!rows) {
        // The failure is not cached, so the next call reads the store again.
        setProblem(QStringLiteral("This video's recorded evidence could not be read."));
        return {};
    }
    QList<Span> spans;
    spans.reserve(rows->size());
    // The stale mark is worked out against the current revision and cached together with it, so it
    // holds for as long as the entry is used.
    for (const TimedEvidence& row : *rows)
        spans.append({row.id.value_or(0), row.label, row.start, row.end, row.reason, row.confidence,
                      row.decision, isStale(current, row.sourceRevision), row.peak.value_or(row.start)});
    // There is one entry per video, so asking for another capability replaces it.
    m_cache.insert(path, CacheEntry{current, capability, spans});
    return spans;
}

QList<EvidenceJournal::Span> EvidenceJournal::spansLabelled(const QString& path, const QString& label,
                                                            TimedEvidence::Capability capability)
{
    // Goes through spans(), so it shares its cache and its failure handling; the comparison is
    // case-sensitive.
    QList<Span> labelled;
    for (const Span& span : spans(path, capability)) {
        if (span.label == label)
            labelled.append(span);
    }
    return labelled;
}

void EvidenceJournal::mirrorVerdict(const QString& path, const QString& tag,
                                    std::optional<TimedEvidence::Decision> verdict)
{
    if (!m_store)
        return;
    const auto rows = m_store->readEvidence(path, TimedEvidence::Capability::tags);
    if (!rows)
        return;
    std::optional<QString> failure;
    for (const TimedEvidence& row : *rows) {
        // A row without an id cannot be addressed by setDecision.
        if (row.label != tag || !row.id)
            continue;
        // A failure does not end the loop, so the remaining rows still receive the verdict.
        if (auto set = m_store->setDecision(verdict.value_or(TimedEvidence::Decision::pending), *row.id);
            !set)
            failure = set.error().message();
    }
    m_cache.remove(path);
    setProblem(failure);
    raiseChangeCount();
}

} // namespace brc

#include "moc_EvidenceJournal.cpp"
