#pragma once
// A prepared SQLite statement that finalises itself, with the error texts of the evidence store:
// every statement binds its parameters (texts copied by SQLite at binding), and every failure
// becomes an EvidenceError.

#include "EvidenceError.h"

#include <QString>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace brc::sqlite {

// "sqlite error <code>".
QString codeText(int code);
// SQLite's message for the connection, else codeText.
QString message(sqlite3* db, int code);

// Runs a statement text without results: "the store is closed" without a connection, else
// SQLite's message (or "sqlite refused the statement").
std::expected<void, EvidenceError> exec(sqlite3* db, const char* sql);

class Statement {
public:
    Statement() = default;
    Statement(Statement&& other) noexcept
        : m_statement(std::exchange(other.m_statement, nullptr)), m_db(other.m_db)
    {
    }
    Statement& operator=(Statement&& other) noexcept;
    ~Statement();

    // "the store is closed" without a connection; SQLite's message when the text does not prepare.
    static std::expected<Statement, EvidenceError> prepare(sqlite3* db, const char* sql);

    void bind(int index, const QString& text);
    void bind(int index, double value);
    void bind(int index, qint64 value);
    void bind(int index, std::optional<double> value); // NULL when absent

    // True for a row, false when done; any other result fails with SQLite's message.
    std::expected<bool, EvidenceError> step();
    // Resets the statement and clears its bindings.
    void reset();

    bool isNull(int column) const;
    QString text(int column) const;     // NULL gives the empty text
    std::string utf8(int column) const; // the text's bytes as stored; NULL gives none
    // The same bytes where SQLite keeps them, until the next step or reset.
    std::string_view bytes(int column) const;
    double real(int column) const;
    qint64 integer(int column) const;

private:
    sqlite3_stmt* m_statement = nullptr;
    sqlite3* m_db = nullptr;
};

// Runs `body` in a "BEGIN IMMEDIATE" transaction: commits when it succeeds, rolls back (its own
// failure ignored) when it or the commit fails, and returns the first failure.
template <class Body> auto inTransaction(sqlite3* db, Body body) -> decltype(body())
{
    if (auto begun = exec(db, "BEGIN IMMEDIATE"); !begun)
        return std::unexpected(begun.error());
    auto result = body();
    if (!result) {
        exec(db, "ROLLBACK");
        return result;
    }
    if (auto committed = exec(db, "COMMIT"); !committed) {
        exec(db, "ROLLBACK");
        return std::unexpected(committed.error());
    }
    return result;
}

} // namespace brc::sqlite
