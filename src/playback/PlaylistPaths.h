#pragma once
// The pieces of a path the playlist names things by, taken from the text alone (no disk access).

#include <QString>

namespace brc {

// What follows the last slash (all of a path without one).
inline QString fileName(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The folder that holds the path; "/" for a path at the top or without a slash.
inline QString parentFolder(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace brc
