#pragma once
// The file names of a playlist in lower case, side by side in one text, for the name filter: a
// search runs through them in one sweep instead of visiting every path's text on the heap.

#include <QString>
#include <QStringList>
#include <vector>

namespace brc {

class PlaylistNames {
public:
    explicit PlaylistNames(const QStringList& paths);

    // The positions, in order, of the paths whose folded file name holds `query` (not empty,
    // already folded): what foldedName(fileName(path)).contains(query) answers.
    std::vector<qsizetype> matching(const QString& query) const;

private:
    QString m_text;               // every folded name followed by a "/", which no name holds
    std::vector<qsizetype> m_end; // where each name's "/" stands in m_text
};

} // namespace brc
