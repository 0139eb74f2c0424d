#pragma once
// The transcripts of one store held in memory for searching: every line with its words indexed,
// so that a search reads a few short lists instead of the database. It answers as the full-text
// table does (whole words folded by the same tokenizer, every quoted piece a phrase, all pieces
// required) and gives each line as the database gives it.
//
// Not locked: its store calls it under the store's own lock.

#include "TimedEvidence.h"
#include "WordSplitter.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace brc {

class TranscriptIndex {
public:
    explicit TranscriptIndex(std::unique_ptr<WordSplitter> splitter);

    // The number that stands for a path, language or source in `add`.
    quint32 nameId(const QString& name);
    // Adds one stored line; ids must grow from one call to the next. False, with nothing added,
    // for a line the index cannot hold (over 512 KB of text, past 32 GB of lines, or no memory).
    bool add(qint64 id, quint32 path, double start, double end, std::string_view text, quint32 language,
             quint32 source);
    // Drops every line of the video, touching only its lines and the blocks that hold them.
    void removePath(const QString& path);
    qint64 lineCount() const { return m_count - m_dropped; }

    // The lines that hold every piece of the query (split on white space) as a phrase, by start
    // time then id, at most `limit`, leaving out the lines of `excludedPaths`.
    QList<TranscriptLine> search(const QStringList& pieces, qint64 limit,
                                 const QStringList& excludedPaths) const;

private:
    // One line's fields; its UTF-8 text follows it in the store of lines, so that a line found
    // is read from one place.
    struct Record {
        qint64 id;
        double start;
        double end;
        quint32 path;
        quint32 language;
        quint32 source;
        quint32 textSize : 31;
        quint32 dropped : 1;
    };
    // Where a record starts: its block in the high bits, then its 8-byte unit in the block.
    using Place = quint32;

    // The lines, in blocks that never move once made: loading a million lines copies none of
    // them again. Blocks are small, so that dropping a video's lines rewrites a block or two and
    // never the whole copy. (Huge pages were tried for the blocks: a search right after the
    // program had started another process took more than twice as long.)
    class Blocks {
    public:
        static constexpr unsigned bits = 16; // 512 KB a block, at most 65,536 blocks
        static constexpr Place units = Place(1) << bits;

        quint64* at(Place place) { return m_blocks[place >> bits].get() + (place & (units - 1)); }
        const quint64* at(Place place) const { return m_blocks[place >> bits].get() + (place & (units - 1)); }
        // Room for `size` units, at the end of the last block or in a new one; none when it
        // cannot be had.
        std::optional<Place> take(Place size);
        size_t count() const { return m_blocks.size(); }
        Place used(size_t block) const { return m_used[block]; }
        // Keeps the first `kept` units of the block; a block left empty before the last is freed.
        void shrink(size_t block, Place kept);

    private:
        std::vector<std::unique_ptr<quint64[]>> m_blocks;
        std::vector<Place> m_used; // units taken in each block
    };

    Record recordAt(Place place) const;
    std::string_view textAt(Place place, const Record& record) const;
    static Place length(const Record& record);
    bool holdsPhrase(std::string_view text, const std::vector<std::string>& phrase) const;
    void compactBlock(size_t block);

    std::unique_ptr<WordSplitter> m_splitter;
    Blocks m_lines;      // records, each with its text, one after another
    QStringList m_names; // paths, languages and sources, each once
    QHash<QString, quint32> m_nameIds;
    std::unordered_map<std::string, std::vector<Place>> m_postings; // word → lines, each once, ascending
    std::vector<std::vector<Place>> m_pathLines; // name number → the path's lines, ascending
    std::vector<Place> m_droppedUnits;           // units of dropped lines in each block
    qint64 m_count = 0;
    qint64 m_dropped = 0;
};

} // namespace brc
