/*
 * Splits text into words with a tokenizer obtained from a connection's FTS5. create() fetches the
 * FTS5 API, looks up the tokenizer's function table and makes an instance that the splitter then
 * owns. split() runs it, with takeWord handing words on to the caller's function, and words()
 * collects them.
 */
#include "WordSplitter.h"

#include <sqlite3.h>

namespace brc {

// Defined here so that the header needs no sqlite3.h.
struct WordSplitter::Api {
    fts5_tokenizer calls{};
};

namespace {

// The same tokenizer and arguments as the full-text table's declaration.
constexpr const char* tokenizerName = "unicode61";
const char* tokenizerArguments[] = {"remove_diacritics", "2"};

fts5_api* fullTextApi(sqlite3* db)
{
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    // During the step, FTS5 writes its API's address through this pointer; with another type
    // string, api would stay null.
    sqlite3_bind_pointer(statement, 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
    return api;
}

int takeWord(void* context, int flags, const char* word, int length, int, int)
{
    // Colocated forms (synonyms) take no position of their own; unicode61 makes none.
    if (flags & FTS5_TOKEN_COLOCATED)
        return SQLITE_OK;
    // Any code but SQLITE_OK ends the splitting.
    return (*static_cast<const std::function<bool(std::string_view)>*>(context))(
               std::string_view(word, size_t(length)))
               ? SQLITE_OK
               : SQLITE_DONE;
}

} // namespace

std::unique_ptr<WordSplitter> WordSplitter::create(sqlite3* db)
{
    fts5_api* api = db ? fullTextApi(db) : nullptr;
    if (!api)
        return nullptr;
    auto calls = std::make_unique<Api>();
    void* userData = nullptr;
    if (api->xFindTokenizer(api, tokenizerName, &userData, &calls->calls) != SQLITE_OK)
        return nullptr;
    Fts5Tokenizer* tokenizer = nullptr;
    // The 2 counts the strings, not name and value pairs.
    if (calls->calls.xCreate(userData, tokenizerArguments, 2, &tokenizer) != SQLITE_OK || !tokenizer)
        return nullptr;
    return std::unique_ptr<WordSplitter>(new WordSplitter(std::move(calls), tokenizer));
}

WordSplitter::WordSplitter(std::unique_ptr<Api> api, Fts5Tokenizer* tokenizer)
    : m_api(std::move(api)), m_tokenizer(tokenizer)
{
}

WordSplitter::~WordSplitter()
{
    // Members are destroyed after this body, so the function table is still there for the call.
    m_api->calls.xDelete(m_tokenizer);
}

void WordSplitter::split(std::string_view text, bool query,
                         const std::function<bool(std::string_view)>& each) const
{
    if (text.empty())
        return;
    // The cast fits the void* context; takeWord turns it back to const.
    m_api->calls.xTokenize(m_tokenizer, const_cast<std::function<bool(std::string_view)>*>(&each),
                           query ? FTS5_TOKENIZE_QUERY : FTS5_TOKENIZE_DOCUMENT, text.data(),
                           int(text.size()), takeWord);
}

std::vector<std::string> WordSplitter::words(std::string_view text, bool query) const
{
    std::vector<std::string> found;
    split(text, query, [&](std::string_view word) {
        // Copied, since the tokenizer may reuse the view's buffer for the next word.
        found.emplace_back(word);
        return true;
    });
    return found;
}

} // namespace brc
