/*
 * Keeps the timed evidence of one profile in an SQLite file inside that profile's folder. Opening
 * takes one of two paths: a missing file is built aside and renamed into place, while an existing
 * one is probed for its version, backed up and upgraded if it is older. Both paths then claim rows
 * left under another profile key and settle how transcripts are searched. The evidence calls that
 * follow share the connection m_db, hold m_lock while they use it, and match rows by m_profile.
 * Failures travel back as EvidenceError values in std::expected.
 */
#include "EvidenceStore.h"

#include "SqliteStatement.h"
#include "TranscriptIndex.h"
#include "library/ProfileBundle.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>

namespace brc {

namespace detail {
// When set, it is called inside the creation transaction, after the tables are made and before the
// version is written. Null means no call.
void (*evidenceCreationStep)(const char* step) = nullptr;
}

using sqlite::Statement;

namespace {

// Appended to the store's own path, so the side file lies in the same folder and the final rename
// stays within one directory.
constexpr auto creatingSuffix = ".creating";

// Version 1 of the schema, one batch; later versions are steps from it.
constexpr auto schemaBatch = R"sql(
CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS evidence (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  profile TEXT NOT NULL,
  job_id TEXT NOT NULL DEFAULT '',
  path TEXT NOT NULL,
  capability TEXT NOT NULL,
  start_s REAL NOT NULL,
  end_s REAL NOT NULL,
  label TEXT NOT NULL,
  reason TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL DEFAULT '',
  space TEXT NOT NULL DEFAULT '',
  confidence REAL,
  proposed_at REAL NOT NULL,
  decision TEXT NOT NULL DEFAULT 'pending',
  src_bytes INTEGER,
  src_mtime REAL
);
CREATE INDEX IF NOT EXISTS evidence_by_path ON evidence(profile, path, start_s);
CREATE INDEX IF NOT EXISTS evidence_by_capability ON evidence(profile, capability);
CREATE TABLE IF NOT EXISTS transcript (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  profile TEXT NOT NULL,
  path TEXT NOT NULL,
  start_s REAL NOT NULL,
  end_s REAL NOT NULL,
  text TEXT NOT NULL,
  language TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS transcript_by_path ON transcript(profile, path, start_s);
)sql";

// Version 2: where the strongest frame of a span lies, so a moment points at it.
constexpr auto peakColumn = "ALTER TABLE evidence ADD COLUMN peak_s REAL";

// Kept out of the numbered schema steps because an SQLite built without FTS5 refuses it;
// enableSearch then settles for scanning. The tokenizer drops case and accents, so "Café" and
// "cafe" give the same token.
constexpr auto fullTextTable = "CREATE VIRTUAL TABLE IF NOT EXISTS transcript_fts\n"
                               "USING fts5(text, tokenize='unicode61 remove_diacritics 2')";

// Relies on key being the primary key of meta: a second write of the same key replaces its value
// instead of failing.
constexpr auto upsertMeta =
    "INSERT INTO meta(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value";

// decodeRow reads these by position, counted from 0: id is 0, capability 4, decision 13, peak_s
// 16. Add new columns at the end, or renumber decodeRow with them.
constexpr auto evidenceColumns =
    "id, profile, job_id, path, capability, start_s, end_s, label, reason, "
    "source, space, confidence, proposed_at, decision, src_bytes, src_mtime, peak_s";

// The sixteen parameters are bound by position, counted from 1, so profile is 1 and peak_s is 16.
// The id is left out because SQLite assigns it.
constexpr auto insertEvidence =
    "INSERT INTO evidence (profile, job_id, path, capability, start_s, end_s, label, reason, source, space, "
    "confidence, proposed_at, decision, src_bytes, src_mtime, peak_s) VALUES "
    "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

// The revision is compared with IS because NULL = NULL is not true in SQL: with both parameters
// NULL, this matches just the rows stored without a revision. Rows that have been decided are
// never touched.
constexpr auto deletePendingRows =
    "DELETE FROM evidence WHERE profile = ? AND path = ? AND capability = ? AND source = ? AND space = ? "
    "AND decision = 'pending' AND src_bytes IS ? AND src_mtime IS ?";

const QString storeClosed = QStringLiteral("the store is closed");
const QString storeBusy = QStringLiteral("Resource busy — another device has the file open");

// Opens no transaction of its own: inside a caller's transaction the value is committed or rolled
// back with the rest, otherwise it is committed at once.
std::expected<void, EvidenceError> writeMeta(sqlite3* db, const QString& key, const QString& value)
{
    auto statement = Statement::prepare(db, upsertMeta);
    if (!statement)
        return std::unexpected(statement.error());
    statement->bind(1, key);
    statement->bind(2, value);
    if (auto stepped = statement->step(); !stepped)
        return std::unexpected(stepped.error());
    return {};
}

// Runs one step of the schema: a failure is a failed migration.
std::expected<void, EvidenceError> runSchemaStep(sqlite3* db, const char* step)
{
    // close() leaves the handle null, which is reported as a closed store rather than as a failed
    // migration.
    if (!db)
        return std::unexpected(EvidenceError::storeUnreadable(storeClosed));
    char* message = nullptr;
    // sqlite3_exec runs each statement of a batch in turn; a prepared statement would take only
    // the first.
    const int code = sqlite3_exec(db, step, nullptr, nullptr, &message);
    if (code == SQLITE_OK)
        return {};
    // Copied before the free below, since the text belongs to SQLite. Without a message, the text
    // of the result code stands in.
    const QString reason = message && *message ? QString::fromUtf8(message) : sqlite::codeText(code);
    sqlite3_free(message);
    return std::unexpected(EvidenceError::migrationFailed(reason));
}

// The whole schema of a new store.
std::expected<void, EvidenceError> createSchema(sqlite3* db)
{
    // These are the same steps, in the same order, that upgradeSchema applies one at a time. A new
    // schema version has to be added in both places, or new and upgraded files would differ.
    if (auto first = runSchemaStep(db, schemaBatch); !first)
        return first;
    return runSchemaStep(db, peakColumn);
}

// What the version probe found in an existing file.
struct VersionProbe {
    // noValue covers a file that cannot be opened, one without a readable meta table, and a
    // version that is absent or NULL. busy is kept apart so that a locked store is not taken for a
    // foreign file.
    enum class Kind { version, noValue, notNumber, busy } kind = Kind::noValue;
    // Means something only when kind is version; otherwise it stays 0, which is also a valid
    // version number.
    qint64 version = 0;
};

// A decimal integer: an optional sign and at least one digit, nothing else, fitting 64 bits.
std::optional<qint64> parseVersion(const QString& text)
{
    // Checked before the conversion because toLongLong ignores blanks around a number: " 2" is
    // refused here, while "+2" gives 2. Digits that overflow 64 bits pass the pattern and are
    // refused by the conversion.
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

bool isBusy(int code)
{
    // Extended result codes carry the primary code in their low byte: 517 (a busy snapshot) & 0xff
    // is 5, SQLITE_BUSY.
    return (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED;
}

// Reads meta's schema_version with a connection of its own. The connection may write but never
// creates: a journal left hot by a crash mid-write is rolled back rather than mistaken for a
// foreign file. A file that cannot be opened for writing is read as it is.
VersionProbe readSchemaVersion(const QString& file)
{
    const QByteArray name = QFile::encodeName(file);
    sqlite3* db = nullptr;
    int code = sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (code != SQLITE_OK) {
        // A failed open can still hand back a handle, which has to be closed before the pointer is
        // used again.
        sqlite3_close_v2(db);
        db = nullptr;
        code = sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
        if (code != SQLITE_OK) {
            sqlite3_close_v2(db);
            return {};
        }
    }
    // Waits up to two seconds for another connection's lock before the probe counts as busy.
    sqlite3_busy_timeout(db, 2000);
    VersionProbe probe;
    sqlite3_stmt* statement = nullptr;
    code = sqlite3_prepare_v2(db, "SELECT value FROM meta WHERE key = 'schema_version'", -1, &statement,
                              nullptr);
    // Preparing already reads the file's schema, so a lock can show up here as well as in the
    // step. Other failures, such as a missing meta table, keep noValue.
    if (code != SQLITE_OK || !statement) {
        if (isBusy(sqlite3_extended_errcode(db)))
            probe.kind = VersionProbe::Kind::busy;
    } else {
        code = sqlite3_step(statement);
        if (code == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_NULL) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            // Asked after the text has been fetched, so that it counts the bytes of that UTF-8
            // text.
            const int bytes = sqlite3_column_bytes(statement, 0);
            const std::optional<qint64> version = parseVersion(QString::fromUtf8(text, bytes));
            probe.kind = version ? VersionProbe::Kind::version : VersionProbe::Kind::notNumber;
            probe.version = version.value_or(0);
        } else if (isBusy(code)) {
            probe.kind = VersionProbe::Kind::busy;
        }
    }
    // Finalized before the close, since sqlite3_close_v2 keeps a connection alive for as long as
    // it has unfinished statements. A null statement is ignored.
    sqlite3_finalize(statement);
    sqlite3_close_v2(db);
    return probe;
}

// Turns a row selected with evidenceColumns into a record. A row whose capability or decision is
// NULL or has an unknown name gives nothing, so callers must expect fewer records than rows.
std::optional<TimedEvidence> decodeRow(const Statement& row)
{
    if (row.isNull(4) || row.isNull(13))
        return std::nullopt;
    const auto capability = capabilityFromName(row.text(4));
    const auto decision = decisionFromName(row.text(13));
    if (!capability || !decision)
        return std::nullopt;
    TimedEvidence record;
    record.id = row.integer(0);
    record.jobID = row.text(2);
    record.path = row.text(3);
    record.capability = *capability;
    record.start = row.real(5);
    record.end = row.real(6);
    record.label = row.text(7);
    record.reason = row.text(8);
    record.source = row.text(9);
    record.space = row.text(10);
    if (!row.isNull(11))
        record.confidence = row.real(11);
    record.proposedAt = row.real(12);
    record.decision = *decision;
    // Size and time count only as a pair; if either is NULL the record has no revision.
    if (!row.isNull(14) && !row.isNull(15))
        record.sourceRevision = TimedEvidence::SourceRevision{row.integer(14), row.real(15)};
    if (!row.isNull(16))
        record.peak = row.real(16);
    return record;
}

// Two missing revisions are equal, and a missing one differs from any present one. Times must
// match exactly, as they must in deletePendingRows.
bool sameRevision(const std::optional<TimedEvidence::SourceRevision>& a,
                  const std::optional<TimedEvidence::SourceRevision>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || (a->bytes == b->bytes && a->modifiedAt == b->modifiedAt);
}

QString systemError(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

} // namespace

// Touches no file; open() makes the connection afterwards.
EvidenceStore::EvidenceStore(QString file, QString profile)
    : m_file(std::move(file)), m_profile(std::move(profile))
{
}

EvidenceStore::~EvidenceStore()
{
    close();
}

// Can be called again, as the destructor does after an explicit close: by then the thread is no
// longer joinable and m_db is null.
void EvidenceStore::close()
{
    // Raised before the join, so that a running indexing thread can notice it instead of being
    // waited for to its natural end.
    m_stopIndexing = true;
    {
        // The join happens before m_lock is taken: a thread that was waiting for m_lock could
        // never finish if this call already held it.
        std::lock_guard joining(m_indexingLock);
        if (m_indexing.joinable())
            m_indexing.join();
    }
    std::lock_guard guard(m_lock);
    m_index.reset();
    m_dataVersion.reset();
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

std::expected<std::shared_ptr<EvidenceStore>, EvidenceError> EvidenceStore::open(const QString& root,
                                                                                 const QString& profile)
{
    return open(root, profile, Options{});
}

// Hands out a store only when each step has succeeded. On an error the local pointer is dropped,
// and the destructor closes whatever connection had been made.
std::expected<std::shared_ptr<EvidenceStore>, EvidenceError>
EvidenceStore::open(const QString& root, const QString& profile, const Options& options)
{
    const QString folder = ProfileBundle::bundlePath(profile, root);
    std::shared_ptr<EvidenceStore> store(new EvidenceStore(folder + QLatin1Char('/') + fileName, profile));
    const QFileInfo existing(store->m_file);
    // exists() follows links, so a dangling link counts as missing. The second test sends it to
    // the probe, which cannot open it, and the call ends in unrecognisedStore instead of creating
    // a store in its place.
    if (!existing.exists() && !existing.isSymLink()) {
        if (!QDir().mkpath(folder))
            return std::unexpected(EvidenceError::storeUnreadable(QStringLiteral("the folder ") + folder +
                                                                  QStringLiteral(" could not be made")));
        // createAside closes its own connection before the rename, so the finished file is opened
        // afresh below.
        if (auto created = store->createAside(folder); !created)
            return std::unexpected(created.error());
        if (auto opened = store->openConnection(); !opened)
            return std::unexpected(opened.error());
    } else {
        const VersionProbe probe = readSchemaVersion(store->m_file);
        switch (probe.kind) {
        case VersionProbe::Kind::busy:
            return std::unexpected(EvidenceError::storeUnreadable(storeBusy));
        case VersionProbe::Kind::noValue:
        case VersionProbe::Kind::notNumber:
            return std::unexpected(EvidenceError::unrecognisedStore(store->m_file));
        case VersionProbe::Kind::version:
            break;
        }
        // Refused before the backup and before m_db is opened, so a file with a later schema is
        // neither copied nor migrated.
        if (probe.version > supportedSchema)
            return std::unexpected(EvidenceError::newerSchema(probe.version, supportedSchema));
        if (probe.version < supportedSchema) {
            // Copied after the probe has closed its connection and before m_db exists, so this
            // store has no connection to the file meanwhile. A failed backup stops the upgrade.
            if (auto backedUp = store->backUp(probe.version); !backedUp)
                return std::unexpected(backedUp.error());
        }
        if (auto opened = store->openConnection(); !opened)
            return std::unexpected(opened.error());
        if (probe.version < supportedSchema) {
            if (auto upgraded = store->upgradeSchema(probe.version); !upgraded)
                return std::unexpected(upgraded.error());
        }
    }
    store->m_schemaVersion = supportedSchema;
    // Needs both the evidence and the transcript table, so it comes after creation or upgrade.
    if (auto claimed = store->claimRows(); !claimed)
        return std::unexpected(claimed.error());
    auto mode = store->enableSearch(options.fullTextSearch);
    if (!mode)
        return std::unexpected(mode.error());
    // The mode that was reached, which can be scan even when full text was asked for; the index in
    // memory is wanted only with fts5.
    store->m_searchMode = *mode;
    // The lines are read into memory by the first full-text search, not here: a start that
    // searches nothing holds none of them.
    store->m_indexWanted = *mode == TranscriptSearchMode::fts5 && options.searchInMemory;
    return store;
}

std::expected<void, EvidenceError> EvidenceStore::createAside(const QString& folder)
{
    // The schema and its version are written to a file beside the store in one transaction, and
    // the file takes the store's name only when complete: a crash on the way leaves at most the
    // side file, which the next creation replaces.
    Q_UNUSED(folder);
    const QString aside = m_file + QLatin1String(creatingSuffix);
    // The journal has to go along with the side file: SQLite could take an old journal beside a
    // new file of the same name for an interrupted write and play it back into that file.
    QFile::remove(aside);
    QFile::remove(aside + QStringLiteral("-journal"));
    const QByteArray name = QFile::encodeName(aside);
    sqlite3* db = nullptr;
    const int code = sqlite3_open_v2(
        name.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (code != SQLITE_OK || !db) {
        const QString reason = sqlite::message(db, code);
        sqlite3_close_v2(db);
        return std::unexpected(EvidenceError::storeUnreadable(reason));
    }
    // With a rollback journal the whole database is in the one file once the connection is closed.
    // Write-ahead logging could keep part of it in a second file that the rename would not move.
    sqlite::exec(db, "PRAGMA journal_mode=DELETE");
    auto written = sqlite::inTransaction(db, [&]() -> std::expected<void, EvidenceError> {
        if (auto schema = createSchema(db); !schema)
            return schema;
        if (detail::evidenceCreationStep)
            detail::evidenceCreationStep("schema");
        // Written in the same transaction as the tables, so a version never stands in a file that
        // lacks them.
        return writeMeta(db, QStringLiteral("schema_version"), QString::number(supportedSchema));
    });
    // Closed before the file is removed or renamed, so that no connection goes on working under a
    // name the file has lost.
    sqlite3_close_v2(db);
    if (!written) {
        QFile::remove(aside);
        return written;
    }
    // Never over a store that another program made meanwhile.
    if (::renameat2(AT_FDCWD, name.constData(), AT_FDCWD, QFile::encodeName(m_file).constData(),
                    RENAME_NOREPLACE) != 0) {
        // Saved first, because removing the side file can overwrite errno. If a store has appeared
        // under the final name meanwhile, the rename fails and that store stays as it is.
        const int error = errno;
        QFile::remove(aside);
        return std::unexpected(EvidenceError::storeUnreadable(systemError(error)));
    }
    return {};
}

// Sets m_db only once the open has succeeded, so after a failure there is nothing for close() to
// release.
std::expected<void, EvidenceError> EvidenceStore::openConnection()
{
    const QByteArray name = QFile::encodeName(m_file);
    sqlite3* db = nullptr;
    const int code = sqlite3_open_v2(
        name.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (code != SQLITE_OK || !db) {
        // The reason is read from the handle and so has to be fetched before the close.
        const QString reason = sqlite::message(db, code);
        sqlite3_close_v2(db);
        return std::unexpected(EvidenceError::storeUnreadable(reason));
    }
    m_db = db;
    sqlite3_busy_timeout(m_db, 2000);
    sqlite::exec(m_db, "PRAGMA journal_mode=DELETE");
    return sqlite::exec(m_db, "PRAGMA foreign_keys=ON");
}

// The name carries the old version and the current second, for example ".backup-v1-1700000000"
// after the store's own name. QFile::copy does not overwrite, so a second backup of that version
// within the same second fails.
std::expected<void, EvidenceError> EvidenceStore::backUp(qint64 version)
{
    const qint64 seconds = QDateTime::currentSecsSinceEpoch();
    const QString backup = m_file + QStringLiteral(".backup-v") + QString::number(version) +
                           QLatin1Char('-') + QString::number(seconds);
    QFile source(m_file);
    if (!source.copy(backup))
        return std::unexpected(EvidenceError::backupFailed(source.errorString()));
    return {};
}

// Climbs one version at a time and records each after its step. From 0 it makes the tables and
// writes 1, then adds peak_s and writes 2. If a step fails, the file keeps the number of the last
// one completed.
std::expected<void, EvidenceError> EvidenceStore::upgradeSchema(qint64 from)
{
    qint64 version = from;
    while (version < supportedSchema) {
        // Registered steps: version 0 to 1 makes the tables, 1 to 2 adds where a span peaks.
        const char* step = version == 0 ? schemaBatch : version == 1 ? peakColumn : nullptr;
        // Also catches a negative version, which parseVersion lets through: -1 is below the
        // supported schema but has no step.
        if (!step)
            return std::unexpected(EvidenceError::migrationFailed(
                QStringLiteral("no upgrade is registered from schema ") + QString::number(version)));
        if (auto schema = runSchemaStep(m_db, step); !schema)
            return schema;
        version += 1;
        if (auto written = writeMeta(m_db, QStringLiteral("schema_version"), QString::number(version));
            !written)
            return written;
    }
    return {};
}

std::expected<void, EvidenceError> EvidenceStore::claimRows()
{
    // A profile that was renamed or copied keeps its file, whose rows carry the old key.
    const auto foreignRows = [this](const char* table) -> std::expected<bool, EvidenceError> {
        // Two ranges instead of <>, because SQLite can look up ranges in the indexes that begin
        // with profile but does not use an index for "not equal". The table name is joined in, as
        // names cannot be bound; the callers pass only literals.
        const QByteArray sql =
            QByteArray("SELECT 1 FROM ") + table + " WHERE profile < ?1 OR profile > ?1 LIMIT 1";
        auto statement = Statement::prepare(m_db, sql.constData());
        if (!statement)
            return std::unexpected(statement.error());
        statement->bind(1, m_profile);
        // True when a row was found, so one foreign row is enough to answer.
        return statement->step();
    };
    auto evidenceFound = foreignRows("evidence");
    if (!evidenceFound)
        return std::unexpected(evidenceFound.error());
    auto transcriptFound = foreignRows("transcript");
    if (!transcriptFound)
        return std::unexpected(transcriptFound.error());
    // The usual case: without foreign rows, opening starts no write transaction here.
    if (!*evidenceFound && !*transcriptFound)
        return {};
    // Both tables change together, so a failure cannot leave evidence under the new key and
    // transcript lines under the old one.
    return sqlite::inTransaction(m_db, [this]() -> std::expected<void, EvidenceError> {
        for (const char* table : {"evidence", "transcript"}) {
            const QByteArray sql =
                QByteArray("UPDATE ") + table + " SET profile = ?1 WHERE profile < ?1 OR profile > ?1";
            auto statement = Statement::prepare(m_db, sql.constData());
            if (!statement)
                return std::unexpected(statement.error());
            statement->bind(1, m_profile);
            if (auto stepped = statement->step(); !stepped)
                return std::unexpected(stepped.error());
        }
        return {};
    });
}

// Records the mode in meta and returns it. A full-text table that cannot be made is no error but
// leads to scan; only failing to record scan is one. Asking for no full text leaves an existing
// table in place.
std::expected<TranscriptSearchMode, EvidenceError> EvidenceStore::enableSearch(bool fullText)
{
    if (fullText && sqlite::exec(m_db, fullTextTable) &&
        writeMeta(m_db, QStringLiteral("transcript_search"), searchModeName(TranscriptSearchMode::fts5)))
        return TranscriptSearchMode::fts5;
    if (auto written =
            writeMeta(m_db, QStringLiteral("transcript_search"), searchModeName(TranscriptSearchMode::scan));
        !written)
        return std::unexpected(written.error());
    return TranscriptSearchMode::scan;
}

// ---- evidence

std::expected<EvidenceStore::Replacement, EvidenceError>
EvidenceStore::replacePending(const QList<TimedEvidence>& proposals)
{
    // An empty list names no scope, so nothing is deleted. To clear the pending rows of a pass
    // that found nothing, call deletePending.
    if (proposals.isEmpty())
        return Replacement{};
    const TimedEvidence& scope = proposals.first();
    // The whole list is checked before the lock and the transaction, so one bad proposal leaves
    // the store as it was.
    for (const TimedEvidence& proposal : proposals) {
        if (auto valid = proposal.validate(); !valid)
            return std::unexpected(valid.error());
        if (proposal.decision != TimedEvidence::Decision::pending)
            return std::unexpected(EvidenceError::proposalMustBePending(decisionName(proposal.decision)));
        // The delete below covers only the scope of the first proposal. One from another scope
        // would be added beside its own older pending rows instead of replacing them.
        if (proposal.path != scope.path || proposal.capability != scope.capability ||
            proposal.source != scope.source || proposal.space != scope.space ||
            !sameRevision(proposal.sourceRevision, scope.sourceRevision))
            return std::unexpected(EvidenceError::of(EvidenceError::Kind::mixedProposalScope));
    }
    std::lock_guard guard(m_lock);
    // Delete and inserts share a transaction, so a failed insert brings the old proposals back.
    // With 3 pending rows and 1 decided row in the scope, two new proposals give deleted = 3 and
    // two ids, and the decided row stays.
    return sqlite::inTransaction(m_db, [&]() -> std::expected<Replacement, EvidenceError> {
        Replacement replacement;
        auto deleted = deletePendingLocked(scope.path, scope.capability, scope.source, scope.space,
                                           scope.sourceRevision);
        if (!deleted)
            return std::unexpected(deleted.error());
        replacement.deleted = *deleted;
        auto insert = Statement::prepare(m_db, insertEvidence);
        if (!insert)
            return std::unexpected(insert.error());
        for (const TimedEvidence& proposal : proposals) {
            insert->bind(1, m_profile);
            insert->bind(2, proposal.jobID);
            insert->bind(3, proposal.path);
            insert->bind(4, capabilityName(proposal.capability));
            insert->bind(5, proposal.start);
            insert->bind(6, proposal.end);
            insert->bind(7, proposal.label);
            insert->bind(8, proposal.reason);
            insert->bind(9, proposal.source);
            insert->bind(10, proposal.space);
            insert->bind(11, proposal.confidence);
            insert->bind(12, proposal.proposedAt);
            insert->bind(13, decisionName(proposal.decision));
            // Unbound parameters are NULL. The scope check makes all proposals agree on having a
            // revision, so no value bound for an earlier row can linger in the reused statement.
            if (proposal.sourceRevision) {
                insert->bind(14, proposal.sourceRevision->bytes);
                insert->bind(15, proposal.sourceRevision->modifiedAt);
            }
            insert->bind(16, proposal.peak);
            if (auto stepped = insert->step(); !stepped)
                return std::unexpected(stepped.error());
            // Read before the next insert changes it; the ids therefore follow the order of the
            // proposals.
            replacement.ids.append(sqlite3_last_insert_rowid(m_db));
            // SQLite refuses new bindings on a statement that has been stepped but not reset.
            insert->reset();
        }
        return replacement;
    });
}

// Takes no lock itself: the caller must hold m_lock, as replacePending and deletePending do.
// Returns how many rows went.
std::expected<qint64, EvidenceError>
EvidenceStore::deletePendingLocked(const QString& path, TimedEvidence::Capability capability,
                                   const QString& source, const QString& space,
                                   const std::optional<TimedEvidence::SourceRevision>& revision)
{
    auto statement = Statement::prepare(m_db, deletePendingRows);
    if (!statement)
        return std::unexpected(statement.error());
    statement->bind(1, m_profile);
    statement->bind(2, path);
    statement->bind(3, capabilityName(capability));
    statement->bind(4, source);
    statement->bind(5, space);
    // Without a revision both parameters stay NULL, which selects the rows stored without one, not
    // the rows of every revision.
    if (revision) {
        statement->bind(6, revision->bytes);
        statement->bind(7, revision->modifiedAt);
    }
    if (auto stepped = statement->step(); !stepped)
        return std::unexpected(stepped.error());
    // Counts the rows of the latest completed change on this connection, so it has to be read
    // before another statement writes.
    return qint64(sqlite3_changes64(m_db));
}

std::expected<qint64, EvidenceError>
EvidenceStore::deletePending(const QString& path, TimedEvidence::Capability capability, const QString& source,
                             const QString& space,
                             const std::optional<TimedEvidence::SourceRevision>& revision)
{
    std::lock_guard guard(m_lock);
    return deletePendingLocked(path, capability, source, space, revision);
}

// Rows come by start time, and those with the same start in the order of their ids. Without a
// capability, all of them are read; rows that decodeRow cannot read are skipped.
std::expected<QList<TimedEvidence>, EvidenceError>
EvidenceStore::readEvidence(const QString& path, std::optional<TimedEvidence::Capability> capability)
{
    std::lock_guard guard(m_lock);
    QByteArray sql =
        QByteArray("SELECT ") + evidenceColumns + " FROM evidence WHERE profile = ? AND path = ?";
    // Adds the third parameter, so the same condition must guard its binding below.
    if (capability)
        sql += " AND capability = ?";
    sql += " ORDER BY start_s, id";
    auto statement = Statement::prepare(m_db, sql.constData());
    if (!statement)
        return std::unexpected(statement.error());
    statement->bind(1, m_profile);
    statement->bind(2, path);
    if (capability)
        statement->bind(3, capabilityName(*capability));
    QList<TimedEvidence> rows;
    while (true) {
        auto stepped = statement->step();
        // An error partway discards the rows gathered so far; the caller gets the whole list or
        // none.
        if (!stepped)
            return std::unexpected(stepped.error());
        if (!*stepped)
            return rows;
        if (auto record = decodeRow(*statement))
            rows.append(std::move(*record));
    }
}

// Takes no lock, because setDecision calls it while holding m_lock. An empty result means either
// that this profile has no such row or that the row could not be decoded.
std::expected<std::optional<TimedEvidence>, EvidenceError> EvidenceStore::readRow(qint64 id)
{
    const QByteArray sql =
        QByteArray("SELECT ") + evidenceColumns + " FROM evidence WHERE profile = ? AND id = ?";
    auto statement = Statement::prepare(m_db, sql.constData());
    if (!statement)
        return std::unexpected(statement.error());
    statement->bind(1, m_profile);
    statement->bind(2, id);
    auto stepped = statement->step();
    if (!stepped)
        return std::unexpected(stepped.error());
    if (!*stepped)
        return std::optional<TimedEvidence>();
    return decodeRow(*statement);
}

// Changes the decision and returns the record as read back from the store. The profile is part of
// the condition, so an id stored under another profile counts as not found.
std::expected<TimedEvidence, EvidenceError> EvidenceStore::setDecision(TimedEvidence::Decision decision,
                                                                       qint64 id)
{
    std::lock_guard guard(m_lock);
    auto statement =
        Statement::prepare(m_db, "UPDATE evidence SET decision = ? WHERE profile = ? AND id = ?");
    if (!statement)
        return std::unexpected(statement.error());
    statement->bind(1, decisionName(decision));
    statement->bind(2, m_profile);
    statement->bind(3, id);
    if (auto stepped = statement->step(); !stepped)
        return std::unexpected(stepped.error());
    // SQLite counts the rows an UPDATE matched, even where the value stays the same, so setting
    // the same decision twice still succeeds.
    if (sqlite3_changes64(m_db) > 0) {
        auto row = readRow(id);
        if (!row)
            return std::unexpected(row.error());
        if (*row)
            return **row;
    }
    return std::unexpected(EvidenceError::noSuchEvidence(id));
}

} // namespace brc
