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
#include <string>
#include <unordered_map>
#include <vector>

namespace brc {

class TranscriptIndex {
public:
    explicit TranscriptIndex(std::unique_ptr<WordSplitter> splitter);

    // Adds one stored line; ids must grow from one call to the next. False, with nothing added,
    // for a line the index cannot address (over 1 GB, or past 32 GB of lines).
    bool add(qint64 id, const QString& path, double start, double end, std::string_view text,
             const QString& language, const QString& source);
    // Drops every line of the video.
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
        quint32 textSize;
        quint64 dropped;
    };
    // Where a record starts in m_lines, in 8-byte units.
    using Place = quint32;

    quint32 nameId(const QString& name);
    Record recordAt(Place place) const;
    std::string_view textAt(Place place, const Record& record) const;
    static Place length(const Record& record);
    bool holdsPhrase(std::string_view text, const std::vector<std::string>& phrase) const;
    void compact();

    std::unique_ptr<WordSplitter> m_splitter;
    std::vector<quint64> m_lines; // records, each with its text, one after another
    QStringList m_names;          // paths, languages and sources, each once
    QHash<QString, quint32> m_nameIds;
    std::unordered_map<std::string, std::vector<Place>> m_postings; // word → lines, each once, ascending
    qint64 m_count = 0;
    qint64 m_dropped = 0;
};

} // namespace brc
