// The transcript side of the evidence store: reading one video's lines, writing and replacing
// them together with their full-text rows, and searching every transcript of the profile.

#include "EvidenceStore.h"
#include "SqliteStatement.h"
#include "TranscriptIndex.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <sqlite3.h>

namespace brc {

using sqlite::Statement;

namespace {

// The id is not in the list, so SQLite assigns it. The seven placeholders are bound by position in
// insertTranscriptLocked.
constexpr auto insertLine = "INSERT INTO transcript (profile, path, start_s, end_s, text, language, source) "
                            "VALUES (?,?,?,?,?,?,?)";
// The rowid is given explicitly as the id of the line in `transcript`. The search join and the
// deletion of full-text rows both rest on that equality.
constexpr auto insertFullText = "INSERT INTO transcript_fts(rowid, text) VALUES (?, ?)";

// Runs before the lock is taken and before anything is written, so one bad line rejects the whole
// list at no cost to other callers. The first failure is the one returned; an empty list passes.
std::expected<void, EvidenceError> validateAll(const QList<TranscriptLine>& lines)
{
    for (const TranscriptLine& line : lines) {
        if (auto valid = line.validate(); !valid)
            return valid;
    }
    return {};
}

// Collects the lines of a search: id, path, start, end, text, language, source.
std::expected<QList<TranscriptLine>, EvidenceError> collectLines(Statement& statement)
{
    QList<TranscriptLine> lines;
    while (true) {
        auto stepped = statement.step();
        if (!stepped)
            return std::unexpected(stepped.error());
        if (!*stepped)
            return lines;
        TranscriptLine line;
        line.id = statement.integer(0);
        line.path = statement.text(1);
        line.start = statement.real(2);
        line.end = statement.real(3);
        line.text = statement.text(4);
        line.language = statement.text(5);
        line.source = statement.text(6);
        lines.append(std::move(line));
    }
}

} // namespace

// Decides between full-text search and the pattern scan. One ASCII letter or digit anywhere is
// enough: "été 7" passes through its "t" and "7", while a query wholly in Cyrillic or of
// punctuation alone gives false.
bool EvidenceStore::hasSearchableCharacter(QStringView text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9'))
            return true;
    }
    return false;
}

QStringList EvidenceStore::queryPieces(QStringView query)
{
    // Compiled once per thread: compiling it for every search cost more than the split itself.
    thread_local const QRegularExpression space(QStringLiteral("\\s"));
    // Skipping empty parts matters because a run of spaces would otherwise give empty phrases: "a
    // b" gives "a" and "b", with nothing between them.
    QStringList pieces;
    for (QStringView piece : query.split(space, Qt::SkipEmptyParts))
        pieces.append(piece.toString());
    return pieces;
}

// Inside double quotes FTS5 reads words such as OR and NEAR, and signs such as * and -, as text
// rather than operators; the space between two phrases means that both must occur. The query say
// "hi" OR becomes "say" """hi""" "OR".
QString EvidenceStore::matchExpression(QStringView query)
{
    QStringList quoted;
    for (QString text : queryPieces(query)) {
        text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        quoted.append(QLatin1Char('"') + text + QLatin1Char('"'));
    }
    return quoted.join(QLatin1Char(' '));
}

QString EvidenceStore::likePattern(QStringView query)
{
    QString escaped = query.toString();
    // The backslash goes first; done later, it would double the backslashes that the other two
    // replacements put in. The query 50%_a\b ends as %50\%\_a\\b%.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    escaped.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

// A video without lines gives an empty list, not an error. The lock is held until the last row is
// read, since the statement runs on the connection that all callers share.
std::expected<QList<TranscriptLine>, EvidenceError> EvidenceStore::readTranscript(const QString& path)
{
    std::lock_guard guard(m_lock);
    auto statement = Statement::prepare(m_db, "SELECT start_s, end_s, text, language, source FROM transcript "
                                              "WHERE profile = ? AND path = ? ORDER BY start_s, id");
    if (!statement)
        return std::unexpected(statement.error());
    statement->bind(1, m_profile);
    statement->bind(2, path);
    QList<TranscriptLine> lines;
    while (true) {
        auto stepped = statement->step();
        if (!stepped)
            return std::unexpected(stepped.error());
        if (!*stepped)
            return lines;
        TranscriptLine line;
        line.path = path;
        line.start = statement->real(0);
        line.end = statement->real(1);
        line.text = statement->text(2);
        line.language = statement->text(3);
        line.source = statement->text(4);
        lines.append(std::move(line));
    }
}

// Leaves undoing to the caller's transaction: an error halfway returns with earlier rows inserted
// and `ids` partly filled, so `ids` may be used only after success. Both statements are prepared
// once and run again for each line.
std::expected<int, EvidenceError> EvidenceStore::insertTranscriptLocked(const QList<TranscriptLine>& lines,
                                                                        const QString& path,
                                                                        const QString& language,
                                                                        std::vector<qint64>& ids)
{
    auto insert = Statement::prepare(m_db, insertLine);
    if (!insert)
        return std::unexpected(insert.error());
    // Stays empty in scan mode, so that nothing here touches transcript_fts then.
    std::optional<Statement> fullText;
    if (m_searchMode == TranscriptSearchMode::fts5) {
        auto prepared = Statement::prepare(m_db, insertFullText);
        if (!prepared)
            return std::unexpected(prepared.error());
        fullText = std::move(*prepared);
    }
    for (const TranscriptLine& line : lines) {
        insert->bind(1, m_profile);
        insert->bind(2, path);
        insert->bind(3, line.start);
        insert->bind(4, line.end);
        insert->bind(5, line.text);
        insert->bind(6, line.language.isEmpty() ? language : line.language);
        insert->bind(7, line.source);
        if (auto stepped = insert->step(); !stepped)
            return std::unexpected(stepped.error());
        // Read straight after the line's own insert, because the full-text insert below is an
        // insert on the same connection and can change this value.
        const qint64 id = sqlite3_last_insert_rowid(m_db);
        ids.push_back(id);
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // next line could not be bound without this.
        insert->reset();
        if (fullText) {
            fullText->bind(1, id);
            fullText->bind(2, line.text);
            if (auto stepped = fullText->step(); !stepped)
                return std::unexpected(stepped.error());
            fullText->reset();
        }
    }
    return int(lines.size());
}

std::expected<int, EvidenceError> EvidenceStore::writeTranscript(const QList<TranscriptLine>& lines,
                                                                 const QString& path, const QString& language)
{
    if (auto valid = validateAll(lines); !valid)
        return std::unexpected(valid.error());
    // Returns before the write counter is raised, so that an empty write does not make a running
    // buildSearchIndex start over.
    if (lines.isEmpty())
        return 0;
    std::lock_guard guard(m_lock);
    // Raised even if the transaction then fails. That costs a running buildSearchIndex one
    // needless new start at most, whereas a write left uncounted could put an outdated copy in
    // place.
    ++m_transcriptWrites;
    std::vector<qint64> ids;
    auto written =
        sqlite::inTransaction(m_db, [&] { return insertTranscriptLocked(lines, path, language, ids); });
    // The copy in memory changes only after the transaction has succeeded; after a failure it
    // still matches the unchanged file.
    if (written)
        indexWrittenLocked(lines, path, language, ids);
    return written;
}

// Repeats in memory what insertTranscriptLocked wrote, including its rule for an empty language,
// so that both kinds of search return the same lines. ids[i] belongs to lines[i], as one id is
// pushed per line.
void EvidenceStore::indexWrittenLocked(const QList<TranscriptLine>& lines, const QString& path,
                                       const QString& language, const std::vector<qint64>& ids)
{
    // Nothing is lost without a copy: a thread that is reading the lines now sees the raised
    // m_transcriptWrites and starts over.
    if (!m_index)
        return;
    const quint32 pathId = m_index->nameId(path);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const TranscriptLine& line = lines[i];
        const QByteArray text = line.text.toUtf8();
        // A line the copy cannot hold: the database answers from now on.
        if (!m_index->add(ids[size_t(i)], pathId, line.start, line.end,
                          std::string_view(text.constData(), size_t(text.size())),
                          m_index->nameId(line.language.isEmpty() ? language : line.language),
                          m_index->nameId(line.source))) {
            // m_indexWanted is not set here, unlike when a copy is stale: reading the file again
            // would meet the same line and fail the same way.
            m_index.reset();
            return;
        }
    }
}

std::expected<int, EvidenceError> EvidenceStore::deleteTranscriptLocked(const QString& path)
{
    // The full-text rows must go first, since their rowids are found through the video's lines.
    // With the lines deleted first, the inner SELECT would find nothing and the full-text rows
    // would stay behind.
    if (m_searchMode == TranscriptSearchMode::fts5) {
        auto statement = Statement::prepare(
            m_db, "DELETE FROM transcript_fts WHERE rowid IN (SELECT rowid FROM transcript WHERE profile = ? "
                  "AND path = ?)");
        if (!statement)
            return std::unexpected(statement.error());
        statement->bind(1, m_profile);
        statement->bind(2, path);
        if (auto stepped = statement->step(); !stepped)
            return std::unexpected(stepped.error());
    }
    auto statement = Statement::prepare(m_db, "DELETE FROM transcript WHERE profile = ? AND path = ?");
    if (!statement)
        return std::unexpected(statement.error());
    statement->bind(1, m_profile);
    statement->bind(2, path);
    if (auto stepped = statement->step(); !stepped)
        return std::unexpected(stepped.error());
    // SQLite counts the rows of the latest DELETE only, so this is the number of lines without the
    // full-text rows, and 0 for a video that had none.
    return int(sqlite3_changes64(m_db));
}

std::expected<int, EvidenceError> EvidenceStore::deleteTranscript(const QString& path)
{
    std::lock_guard guard(m_lock);
    ++m_transcriptWrites;
    // One transaction, so that the full-text rows never go without their lines.
    auto deleted = sqlite::inTransaction(m_db, [&] { return deleteTranscriptLocked(path); });
    if (deleted && m_index)
        m_index->removePath(path);
    return deleted;
}

// An empty list is not cut short as in writeTranscript: it removes the old transcript and returns
// 0.
std::expected<int, EvidenceError> EvidenceStore::replaceTranscript(const QList<TranscriptLine>& lines,
                                                                   const QString& path,
                                                                   const QString& language)
{
    if (auto valid = validateAll(lines); !valid)
        return std::unexpected(valid.error());
    std::lock_guard guard(m_lock);
    ++m_transcriptWrites;
    std::vector<qint64> ids;
    auto written = sqlite::inTransaction(m_db, [&]() -> std::expected<int, EvidenceError> {
        // Returning the error from inside the transaction keeps the new lines from being inserted
        // beside the old ones.
        if (auto deleted = deleteTranscriptLocked(path); !deleted)
            return deleted;
        return insertTranscriptLocked(lines, path, language, ids);
    });
    if (written && m_index) {
        // The old lines leave the copy before the new ones enter; the other way round, removePath
        // would take out the new lines too, as they share the path.
        m_index->removePath(path);
        indexWrittenLocked(lines, path, language, ids);
    }
    return written;
}

// Answers in one of three ways: from the copy in memory, through the FTS5 table, or by a LIKE
// scan. The first two need a query with a searchable character, and a missing or stale copy falls
// through to the SQL below.
std::expected<QList<TranscriptLine>, EvidenceError>
EvidenceStore::searchTranscripts(const QString& query, qint64 limit, const QStringList& excludedPaths)
{
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty() || limit < 1)
        return QList<TranscriptLine>();
    // The excluded paths travel as one bound JSON array.
    const QString exclusion = QStringLiteral(" AND t.path NOT IN (SELECT value FROM json_each(?))");
    const bool fullText = m_searchMode == TranscriptSearchMode::fts5 && hasSearchableCharacter(trimmed);
    // The lines are read into memory once this search has its answer, so that it does not wait for
    // the reading's first slice.
    const auto startReading = qScopeGuard([&] {
        if (fullText)
            startSearchIndex();
    });
    // Declared after startReading and therefore released before it runs. startSearchIndex may join
    // the reading thread, which itself needs m_lock, so calling it with the lock held could block
    // both for good.
    std::lock_guard guard(m_lock);
    // The check of m_db keeps a closed store from answering out of memory.
    // searchIndexCurrentLocked comes last because it may drop m_index.
    if (fullText && m_index && m_db && searchIndexCurrentLocked())
        return m_index->search(queryPieces(trimmed), limit, excludedPaths);
    QString sql;
    // The full-text table is filled with text alone, so the join to `transcript` supplies both the
    // profile filter and the columns to return.
    if (fullText)
        sql = QStringLiteral("SELECT t.id, t.path, t.start_s, t.end_s, t.text, t.language, t.source\n"
                             "FROM transcript_fts f JOIN transcript t ON t.id = f.rowid\n"
                             "WHERE f.text MATCH ? AND t.profile = ?") +
              (excludedPaths.isEmpty() ? QString() : exclusion) +
              QStringLiteral("\nORDER BY t.start_s, t.id LIMIT ?");
    else
        sql = QStringLiteral("SELECT t.id, t.path, t.start_s, t.end_s, t.text, t.language, t.source FROM "
                             "transcript t\nWHERE t.profile = ? AND t.text LIKE ? ESCAPE '\\'") +
              (excludedPaths.isEmpty() ? QString() : exclusion) +
              QStringLiteral("\nORDER BY t.start_s, t.id LIMIT ?");
    auto statement = Statement::prepare(m_db, sql.toUtf8().constData());
    if (!statement)
        return std::unexpected(statement.error());
    // The two statements take their first two values in opposite order, and the exclusion adds one
    // more, so the place of the limit varies: it is parameter 3 without excluded paths and 4 with
    // them.
    int index = 1;
    if (fullText) {
        statement->bind(index++, matchExpression(trimmed));
        statement->bind(index++, m_profile);
    } else {
        statement->bind(index++, m_profile);
        statement->bind(index++, likePattern(trimmed));
    }
    // However many paths there are, they take one parameter, for example ["a.mp4","b.mp4"], so the
    // statement text does not grow with the list.
    if (!excludedPaths.isEmpty())
        statement->bind(
            index++,
            QString::fromUtf8(
                QJsonDocument(QJsonArray::fromStringList(excludedPaths)).toJson(QJsonDocument::Compact)));
    statement->bind(index, limit);
    return collectLines(*statement);
}

} // namespace brc

namespace brc {

// This number does not move for commits made through this connection; those are counted by
// m_transcriptWrites. Both are needed to tell whether a copy is up to date.
qint64 EvidenceStore::dataVersionLocked()
{
    // Every search from memory asks first, so the statement is prepared once.
    if (!m_dataVersion) {
        auto statement = Statement::prepare(m_db, "PRAGMA data_version");
        if (!statement)
            return -1;
        m_dataVersion = std::move(*statement);
    }
    auto stepped = m_dataVersion->step();
    // A failed step and a missing row both give -1, which callers treat as "cannot tell" and so do
    // not rely on a copy.
    const qint64 version = stepped && *stepped ? m_dataVersion->integer(0) : -1;
    // The statement is kept for the next call, which must start it afresh to get a row again.
    m_dataVersion->reset();
    return version;
}

void EvidenceStore::startSearchIndex()
{
    // The exchange lets just one of several simultaneous callers go on; the others return at once,
    // as do later calls until the flag is set again.
    if (!m_indexWanted.exchange(false))
        return;
    std::lock_guard starting(m_indexingLock);
    if (m_stopIndexing)
        return;
    // A copy dropped as stale had been read by a thread that has ended or is ending.
    if (m_indexing.joinable())
        m_indexing.join();
    // Assigning to a std::thread that is still joinable ends the program, which is why the earlier
    // thread is joined first.
    m_indexing = std::thread([this] { buildSearchIndex(); });
}

// Compares the file's version now with the one noted when the copy was read. If the copy was read
// at 7 and another connection commits, the number differs and the copy goes; an unreadable version
// (-1) counts as stale too.
bool EvidenceStore::searchIndexCurrentLocked()
{
    const qint64 version = dataVersionLocked();
    if (version >= 0 && version == m_indexedVersion)
        return true;
    // Another connection wrote to the file since the lines were read (another copy of the
    // program, a tool): the database answers, and the next search reads them again.
    m_index.reset();
    // Taken up by startReading at the end of the search that is running now, once that search has
    // its answer from the database.
    m_indexWanted = true;
    return false;
}

bool EvidenceStore::waitForSearchIndex()
{
    startSearchIndex();
    {
        // Joined under m_indexingLock only, with m_lock free, because the thread takes m_lock for
        // each slice and could not finish otherwise.
        std::lock_guard joining(m_indexingLock);
        if (m_indexing.joinable())
            m_indexing.join();
    }
    std::lock_guard guard(m_lock);
    // The thread also ends when it gives up, so its end alone proves nothing; only a copy in place
    // means success.
    return m_index != nullptr;
}

// Each round of the outer loop notes the write counter and data version, reads all lines by
// ascending id into a fresh index, and puts it in place only if neither number has moved. A return
// on the way leaves m_index unset and m_indexWanted cleared, so the database goes on answering.
void EvidenceStore::buildSearchIndex()
{
    // Read in slices, so that a search or a write waits for one slice at most; a write between
    // slices means the copy is behind, and reading starts over.
    constexpr qint64 slice = 20000;
    // A slice's rows with their texts one after another in `texts`, and their names as the
    // index's numbers: a video's lines follow one another, so a name is looked up only when it
    // differs from the row before. Nothing is allocated per row.
    struct Row {
        qint64 id;
        double start;
        double end;
        quint32 path;
        quint32 language;
        quint32 source;
        // An offset into `texts`, not a pointer, since `texts` may move as it grows. After a first
        // text of 5 bytes, the second row has offset 5.
        size_t text;
        size_t size;
    };
    struct LastName {
        std::string bytes;
        quint32 id = 0;
        // Tells "no name yet" from an empty name: without it, an empty language in the first row
        // would equal the initial `bytes` and get number 0 without being looked up.
        bool known = false;
    };
    // Kept outside the loops so that their memory is reused from slice to slice.
    std::vector<Row> rows;
    std::string texts;
    QByteArray profile;
    for (;;) {
        std::unique_ptr<TranscriptIndex> index;
        quint64 writes = 0;
        qint64 version = -1;
        {
            std::lock_guard guard(m_lock);
            if (!m_db || m_stopIndexing)
                return;
            auto splitter = WordSplitter::create(m_db);
            if (!splitter)
                return;
            index = std::make_unique<TranscriptIndex>(std::move(splitter));
            // Counter and version are taken under one lock before the first line is read, so any
            // later change shows as a difference from them.
            writes = m_transcriptWrites;
            version = dataVersionLocked();
            if (version < 0)
                return;
            profile = m_profile.toUtf8();
        }
        // For path, language and source, in that order. They start empty in each round because the
        // numbers belong to that round's index and mean nothing in the next.
        LastName names[3];
        const auto nameOf = [&](LastName& last, std::string_view bytes) {
            if (!last.known || last.bytes != bytes) {
                last.bytes.assign(bytes);
                last.id = index->nameId(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())));
                last.known = true;
            }
            return last.id;
        };
        // SQLite numbers rows from 1 when it assigns the ids, so "id > 0" starts at the first.
        qint64 after = 0, lastSeen = 0;
        bool behind = false;
        for (;;) {
            rows.clear();
            texts.clear();
            {
                std::lock_guard guard(m_lock);
                if (!m_db || m_stopIndexing)
                    return;
                // Checked under the same lock as the slice's reading: the counter catches this
                // store's writes, the version those of other connections. The break also releases
                // the lock, and the outer loop then begins with a new index.
                if (m_transcriptWrites != writes || dataVersionLocked() != version) {
                    behind = true;
                    break;
                }
                // By row id alone, so that each slice starts where the last one ended; the profile is
                // checked on each row (a filter on it would walk the index by profile instead).
                auto statement = Statement::prepare(m_db, "SELECT id, profile, path, start_s, end_s, text, "
                                                          "language, source FROM transcript WHERE id > ? "
                                                          "ORDER BY id LIMIT ?");
                if (!statement)
                    return;
                statement->bind(1, after);
                statement->bind(2, slice);
                for (;;) {
                    // Closing does not wait for the rest of a slice.
                    if (m_stopIndexing)
                        return;
                    auto stepped = statement->step();
                    if (!stepped)
                        return;
                    if (!*stepped)
                        break;
                    // Moved on before the profile check, so that rows of another profile are
                    // passed over for good and not read again by the next slice.
                    after = statement->integer(0);
                    if (statement->bytes(1) != std::string_view(profile.constData(), size_t(profile.size())))
                        continue;
                    // The view points into SQLite's memory and holds only until the next step, so
                    // the text is copied into `texts` within this turn. texts.size() is taken
                    // before that copy and is thus where the text will begin.
                    const std::string_view text = statement->bytes(5);
                    rows.push_back(Row{after, statement->real(3), statement->real(4),
                                       nameOf(names[0], statement->bytes(2)),
                                       nameOf(names[1], statement->bytes(6)),
                                       nameOf(names[2], statement->bytes(7)), texts.size(), text.size()});
                    texts.append(text);
                }
            }
            // An empty `rows` alone is not the end: 20,000 rows of another profile also leave it
            // empty, but move `after` from 0 to 20000. The end is a slice in which `after` did not
            // move.
            if (rows.empty() && after == lastSeen)
                break;
            lastSeen = after;
            // Runs with m_lock released, so that searches and writes can go on while the lines are
            // added; the index is still local to this thread.
            for (const Row& row : rows)
                if (!index->add(row.id, row.path, row.start, row.end,
                                std::string_view(texts).substr(row.text, row.size), row.language, row.source))
                    return; // a line the copy cannot hold: the database answers
        }
        if (behind)
            continue;
        std::lock_guard guard(m_lock);
        if (!m_db || m_stopIndexing)
            return;
        // A write may have come after the last slice was checked. Comparing and putting the index
        // in place under one lock leaves no gap for another; on a difference the outer loop reads
        // everything again.
        if (m_transcriptWrites == writes && dataVersionLocked() == version) {
            m_index = std::move(index);
            m_indexedVersion = version;
            return;
        }
    }
}

} // namespace brc
