#pragma once
// The evidence database of one profile: evidence.sqlite in the profile's bundle folder, holding
// timed evidence rows and the transcripts of its videos with their full-text index.
//
// One SQLite connection per store, behind one lock that every public call takes for its whole
// database work, so any thread may call. Writes that touch several rows run in one
// "BEGIN IMMEDIATE" transaction; a failed write leaves the file as it was. A file this program
// did not write, or one written by a newer version, is never written, backed up or changed; an
// older schema is copied aside ("evidence.sqlite.backup-v<version>-<seconds>") before it is
// upgraded.
//
// The file belongs to one profile: rows carry the profile's key in their `profile` column, and
// opening rewrites rows that carry an older key (a profile that was renamed or copied).

#include "SqliteStatement.h"
#include "TimedEvidence.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

struct sqlite3;

namespace brc {

class TranscriptIndex;

class EvidenceStore {
public:
    static constexpr auto fileName = "evidence.sqlite";
    static constexpr int supportedSchema = 2;

    struct Options {
        // Off, the store searches by the pattern scan as on a SQLite without FTS5.
        bool fullTextSearch = true;
        // Off, full-text searches always ask the database; on, they are answered from the
        // transcripts held in memory once those are read, off the caller's thread, from the first
        // full-text search on (a store nobody searches holds none of its lines in memory).
        bool searchInMemory = true;
    };

    // Opens or creates the store of `profile` in the support folder `root`. A new store appears
    // at its path only complete (made beside it, then renamed into place).
    static std::expected<std::shared_ptr<EvidenceStore>, EvidenceError> open(const QString& root,
                                                                             const QString& profile);
    static std::expected<std::shared_ptr<EvidenceStore>, EvidenceError>
    open(const QString& root, const QString& profile, const Options& options);
    // Closes the connection.
    ~EvidenceStore();
    EvidenceStore(const EvidenceStore&) = delete;
    EvidenceStore& operator=(const EvidenceStore&) = delete;

    const QString& file() const { return m_file; }
    const QString& profile() const { return m_profile; }
    int schemaVersion() const { return m_schemaVersion; }
    TranscriptSearchMode searchMode() const { return m_searchMode; }

    // Closes the connection; every later call fails with "the store is closed".
    void close();

    // ---- evidence

    struct Replacement {
        qint64 deleted = 0;
        QList<qint64> ids; // in proposal order
    };
    // Replaces the pending rows of one video, capability, source, space and revision (taken from
    // the first proposal) by the proposals, in one transaction. Every proposal must be valid,
    // pending and of that one scope, or nothing is written. Rows of the scope that carry another
    // decision stay.
    std::expected<Replacement, EvidenceError> replacePending(const QList<TimedEvidence>& proposals);
    // Deletes the pending rows of that scope (a revision that is absent matches rows without
    // one); returns how many.
    std::expected<qint64, EvidenceError>
    deletePending(const QString& path, TimedEvidence::Capability capability, const QString& source,
                  const QString& space, const std::optional<TimedEvidence::SourceRevision>& revision);
    // The rows of one video (of one capability, or of all), by start then id; rows that no
    // longer decode are left out.
    std::expected<QList<TimedEvidence>, EvidenceError>
    readEvidence(const QString& path, std::optional<TimedEvidence::Capability> capability = std::nullopt);
    // Sets one row's decision (any decision may replace any other) and returns the row.
    std::expected<TimedEvidence, EvidenceError> setDecision(TimedEvidence::Decision decision, qint64 id);

    // ---- transcripts

    // One video's lines by start, then row id; without ids, each with `path`.
    std::expected<QList<TranscriptLine>, EvidenceError> readTranscript(const QString& path);
    // Adds the lines under `path` (a line's own path is only checked for being empty), with
    // `language` for every line whose own is empty, together with their full-text rows, in one
    // transaction. Every line is validated first. Returns the number written.
    std::expected<int, EvidenceError> writeTranscript(const QList<TranscriptLine>& lines, const QString& path,
                                                      const QString& language);
    // Removes the video's lines and their full-text rows; returns how many lines.
    std::expected<int, EvidenceError> deleteTranscript(const QString& path);
    // Deletes the video's lines and writes the new ones in one transaction: when anything fails,
    // the old transcript stays. Returns the number written.
    std::expected<int, EvidenceError> replaceTranscript(const QList<TranscriptLine>& lines,
                                                        const QString& path, const QString& language);
    // Lines of every video of the profile that match the query (trimmed), at most `limit`, by
    // start time, each with its id and path. Whole words in any order through the full-text
    // index when the query holds an ASCII letter or digit; otherwise, and without FTS5, the
    // query as one substring (ASCII letters ignoring case). Lines of `excludedPaths` are left
    // out. An empty query or a limit below 1 gives nothing.
    std::expected<QList<TranscriptLine>, EvidenceError>
    searchTranscripts(const QString& query, qint64 limit, const QStringList& excludedPaths = {});

    // Starts reading the lines into memory if no search has, and waits until full-text searches
    // are answered from memory; false when they never will be (no FTS5, the option off, the store
    // closed, a line the copy cannot hold).
    bool waitForSearchIndex();

    // Whether the text holds an ASCII letter or digit (what the full-text index can match).
    static bool hasSearchableCharacter(QStringView text);
    // The FTS5 query of a trimmed query: each white-space separated piece in double quotes (inner
    // quotes doubled), joined by spaces.
    static QString matchExpression(QStringView query);
    // The white-space separated pieces of a trimmed query, each one phrase of the search.
    static QStringList queryPieces(QStringView query);
    // The LIKE pattern of a trimmed query: "%" + the query with "\", "%" and "_" escaped by "\" + "%".
    static QString likePattern(QStringView query);

private:
    EvidenceStore(QString file, QString profile);

    // The steps of opening, run before the store is handed out.
    std::expected<void, EvidenceError> openConnection();
    std::expected<void, EvidenceError> createAside(const QString& folder);
    std::expected<void, EvidenceError> backUp(qint64 version);
    std::expected<void, EvidenceError> upgradeSchema(qint64 from);
    std::expected<void, EvidenceError> claimRows();
    std::expected<TranscriptSearchMode, EvidenceError> enableSearch(bool fullText);

    // Internal steps; the caller holds the lock.
    std::expected<int, EvidenceError> deleteTranscriptLocked(const QString& path);
    // `ids` receives the new rows' ids in the order of the lines.
    std::expected<int, EvidenceError> insertTranscriptLocked(const QList<TranscriptLine>& lines,
                                                             const QString& path, const QString& language,
                                                             std::vector<qint64>& ids);
    // Brings the lines held in memory up to a committed write.
    void indexWrittenLocked(const QList<TranscriptLine>& lines, const QString& path, const QString& language,
                            const std::vector<qint64>& ids);
    // Starts the thread that reads the lines into memory, unless it has run or the store is
    // closing. Called without m_lock held.
    void startSearchIndex();
    // Whether the lines held in memory still stand for the file: a commit through another
    // connection drops them (the next search reads them again).
    bool searchIndexCurrentLocked();
    // Reads every transcript line into a new index and puts it in place; run on its own thread.
    void buildSearchIndex();
    // SQLite's count of the commits other connections made to the file; -1 when it cannot be
    // read. Under m_lock.
    qint64 dataVersionLocked();
    std::expected<std::optional<TimedEvidence>, EvidenceError> readRow(qint64 id);
    std::expected<qint64, EvidenceError>
    deletePendingLocked(const QString& path, TimedEvidence::Capability capability, const QString& source,
                        const QString& space, const std::optional<TimedEvidence::SourceRevision>& revision);

    QString m_file;
    QString m_profile;
    sqlite3* m_db = nullptr;
    std::mutex m_lock;
    int m_schemaVersion = 0;
    TranscriptSearchMode m_searchMode = TranscriptSearchMode::scan;
    // Searches are answered from here once it is built; under m_lock.
    std::unique_ptr<TranscriptIndex> m_index;
    // Counts transcript writes, so that an index read meanwhile is known to be behind; under m_lock.
    quint64 m_transcriptWrites = 0;
    // SQLite's data version of the file when the index was read: other connections' commits
    // change it; under m_lock.
    qint64 m_indexedVersion = 0;
    // The statement dataVersionLocked() runs, prepared once; finalised before the connection
    // closes.
    std::optional<sqlite::Statement> m_dataVersion;
    // Whether the next full-text search starts reading the lines: set at opening when they are to
    // be held in memory, and again when a copy is dropped as stale.
    std::atomic<bool> m_indexWanted{false};
    std::thread m_indexing;
    std::mutex m_indexingLock; // starts and joins the indexing thread
    std::atomic<bool> m_stopIndexing{false};
};

namespace detail {
// Called with the name of each step of making a new store ("schema" after the schema batch, in
// its transaction); tests end the process there to stand for a crash.
extern void (*evidenceCreationStep)(const char* step);
} // namespace detail

} // namespace brc
