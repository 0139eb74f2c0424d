#pragma once
// The words of a text as the transcripts' full-text table sees them: SQLite's own FTS5 tokenizer
// ("unicode61", diacritics removed), so that words found in memory are the words the table's
// MATCH finds, folded the same way. One splitter serves one thread at a time.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct Fts5Tokenizer;

namespace brc {

class WordSplitter {
public:
    // The splitter of the connection's FTS5; none when this SQLite has no FTS5.
    static std::unique_ptr<WordSplitter> create(sqlite3* db);
    ~WordSplitter();
    WordSplitter(const WordSplitter&) = delete;
    WordSplitter& operator=(const WordSplitter&) = delete;

    // Calls `each` with every word of the UTF-8 text in order, folded, until it returns false;
    // `query` splits as a MATCH query's quoted phrase is split.
    void split(std::string_view text, bool query, const std::function<bool(std::string_view)>& each) const;
    std::vector<std::string> words(std::string_view text, bool query) const;

private:
    struct Api;
    WordSplitter(std::unique_ptr<Api> api, Fts5Tokenizer* tokenizer);

    std::unique_ptr<Api> m_api;
    Fts5Tokenizer* m_tokenizer = nullptr;
};

} // namespace brc
