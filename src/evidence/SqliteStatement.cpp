/*
 * Wraps the SQLite C calls so that results come back as Qt or standard types and failures as
 * EvidenceError. A Statement owns one prepared handle: prepare makes it, bind fills its
 * parameters, step moves to a row, the column readers read that row, and reset readies it for
 * another round. The connection is only borrowed, so it must outlive its statements.
 */
#include "SqliteStatement.h"

#include <sqlite3.h>

namespace brc::sqlite {

namespace {
const QString storeClosed = QStringLiteral("the store is closed");
}

QString codeText(int code)
{
    return QStringLiteral("sqlite error ") + QString::number(code);
}

QString message(sqlite3* db, int code)
{
    // sqlite3_errmsg describes the latest call on the connection, so ask for the message before
    // making another one.
    if (db) {
        const char* text = sqlite3_errmsg(db);
        if (text && *text)
            return QString::fromUtf8(text);
    }
    return codeText(code);
}

std::expected<void, EvidenceError> exec(sqlite3* db, const char* sql)
{
    if (!db)
        return std::unexpected(EvidenceError::storeUnreadable(storeClosed));
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK)
        return {};
    // SQLite allocated this text, so it is copied into a QString before being freed. Freeing a
    // null pointer does nothing.
    const QString reason =
        error && *error ? QString::fromUtf8(error) : QStringLiteral("sqlite refused the statement");
    sqlite3_free(error);
    return std::unexpected(EvidenceError::statementFailed(reason));
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        // The handle held so far is released before the other's is taken, or it would leak. The
        // exchange leaves the other null, so only one destructor finalizes the handle.
        sqlite3_finalize(m_statement);
        m_statement = std::exchange(other.m_statement, nullptr);
        m_db = other.m_db;
    }
    return *this;
}

Statement::~Statement()
{
    sqlite3_finalize(m_statement);
}

std::expected<Statement, EvidenceError> Statement::prepare(sqlite3* db, const char* sql)
{
    if (!db)
        return std::unexpected(EvidenceError::storeUnreadable(storeClosed));
    Statement statement;
    statement.m_db = db;
    const int code = sqlite3_prepare_v2(db, sql, -1, &statement.m_statement, nullptr);
    // SQL that holds only blanks or a comment prepares with SQLITE_OK but yields no statement, so
    // the handle is checked as well.
    if (code != SQLITE_OK || !statement.m_statement)
        return std::unexpected(EvidenceError::statementFailed(message(db, code)));
    return statement;
}

void Statement::bind(int index, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 dies when this
    // method returns. Parameter indexes start at 1, while column indexes start at 0.
    sqlite3_bind_text64(m_statement, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT,
                        SQLITE_UTF8);
}

void Statement::bind(int index, double value)
{
    sqlite3_bind_double(m_statement, index, value);
}

void Statement::bind(int index, qint64 value)
{
    sqlite3_bind_int64(m_statement, index, value);
}

void Statement::bind(int index, std::optional<double> value)
{
    if (value)
        sqlite3_bind_double(m_statement, index, *value);
    else
        sqlite3_bind_null(m_statement, index);
}

std::expected<bool, EvidenceError> Statement::step()
{
    const int code = sqlite3_step(m_statement);
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE)
        return false;
    return std::unexpected(EvidenceError::statementFailed(message(m_db, code)));
}

void Statement::reset()
{
    sqlite3_reset(m_statement);
    // sqlite3_reset alone keeps the old values; clearing makes a parameter left unbound in the
    // next round NULL.
    sqlite3_clear_bindings(m_statement);
}

bool Statement::isNull(int column) const
{
    // Ask this before reading the column as another type, since the type SQLite reports is
    // undefined after a conversion.
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

QString Statement::text(int column) const
{
    // The text is fetched before its length because fetching may convert the value, and
    // sqlite3_column_bytes then counts the converted bytes.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    if (!text)
        return {};
    return QString::fromUtf8(text, sqlite3_column_bytes(m_statement, column));
}

std::string Statement::utf8(int column) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    if (!text)
        return {};
    return std::string(text, size_t(sqlite3_column_bytes(m_statement, column)));
}

std::string_view Statement::bytes(int column) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    if (!text)
        return {};
    // Nothing is copied, so the view also dies with the statement.
    return std::string_view(text, size_t(sqlite3_column_bytes(m_statement, column)));
}

double Statement::real(int column) const
{
    // A NULL reads as 0 here and in integer; isNull tells the two apart.
    return sqlite3_column_double(m_statement, column);
}

qint64 Statement::integer(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

} // namespace brc::sqlite
