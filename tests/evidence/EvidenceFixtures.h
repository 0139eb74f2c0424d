#pragma once
// Shared pieces of the evidence tests: a support folder with one profile's store, raw SQL on a
// store's file, and record builders.

#include "TestSupport.h"
#include "evidence/EvidenceStore.h"
#include "library/ProfileBundle.h"

#include <sqlite3.h>

// Readable failures for texts and lists of texts.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace brc::test {

inline QString storeFile(const QString& root, const QString& profile)
{
    return ProfileBundle::bundlePath(profile, root) + QStringLiteral("/evidence.sqlite");
}

inline std::shared_ptr<EvidenceStore> openStore(const QString& root, const QString& profile = "anna",
                                                bool fullText = true)
{
    auto store = EvidenceStore::open(root, profile, EvidenceStore::Options{fullText});
    EXPECT_TRUE(store) << (store ? "" : store.error().message().toStdString());
    return store ? *store : nullptr;
}

// How long the tests' own connections wait for a lock: a store just opened reads its lines on a
// thread of its own to build the search index, and a write meanwhile would otherwise be refused
// at once as busy.
constexpr int fixtureBusyWaitMs = 10000;

// Runs SQL on the file with a connection of its own; returns SQLite's result code.
inline int runSql(const QString& file, const QString& sql)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                    nullptr);
    sqlite3_busy_timeout(db, fixtureBusyWaitMs);
    const int code = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return code;
}

// The tables of a version-1 store as that version made them, all empty.
inline QString versionOneTables()
{
    return QStringLiteral(
        "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
        "CREATE TABLE evidence (id INTEGER PRIMARY KEY AUTOINCREMENT, profile TEXT NOT NULL, job_id "
        "TEXT NOT NULL DEFAULT '', path TEXT NOT NULL, capability TEXT NOT NULL, start_s REAL NOT "
        "NULL, end_s REAL NOT NULL, label TEXT NOT NULL, reason TEXT NOT NULL DEFAULT '', source "
        "TEXT NOT NULL DEFAULT '', space TEXT NOT NULL DEFAULT '', confidence REAL, proposed_at REAL "
        "NOT NULL, decision TEXT NOT NULL DEFAULT 'pending', src_bytes INTEGER, src_mtime REAL);"
        "CREATE TABLE transcript(id INTEGER PRIMARY KEY AUTOINCREMENT, profile TEXT NOT NULL, path "
        "TEXT NOT NULL, start_s REAL NOT NULL, end_s REAL NOT NULL, text TEXT NOT NULL, language TEXT "
        "NOT NULL DEFAULT '', source TEXT NOT NULL DEFAULT '');");
}

// The first column of the first row, as text; "(none)" without a row.
inline QString querySql(const QString& file, const QString& sql)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_busy_timeout(db, fixtureBusyWaitMs);
    sqlite3_stmt* statement = nullptr;
    QString value = QStringLiteral("(none)");
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
}

inline TimedEvidence proposal(
    const QString& path, const QString& label, double start, double end,
    std::optional<TimedEvidence::SourceRevision> revision = TimedEvidence::SourceRevision{100, 1700000000.5})
{
    TimedEvidence record;
    record.path = path;
    record.label = label;
    record.start = start;
    record.end = end;
    record.source = QStringLiteral("model@abc");
    record.space = QStringLiteral("space-1");
    record.confidence = 0.7;
    record.proposedAt = 1000;
    record.sourceRevision = revision;
    return record;
}

inline TranscriptLine line(double start, double end, const QString& text, const QString& language = {})
{
    return TranscriptLine{std::nullopt, QStringLiteral("/ignored.mp4"), start, end, text,
                          language,     QStringLiteral("test-source")};
}

inline QStringList texts(const QList<TranscriptLine>& lines)
{
    QStringList out;
    for (const TranscriptLine& l : lines)
        out.append(l.text);
    return out;
}

} // namespace brc::test
