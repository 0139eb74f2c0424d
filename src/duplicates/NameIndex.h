#pragma once
// The name index kept on each network share (".Brindlecast/name-index.json"): where the files
// the moved-files search looked for were found on that share, so that a later search, from this
// or another computer, looks them up instead of walking the share again. Other computers write
// these files too, so everything read from one is checked before it is used.

#include "library/TextFormat.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace brc {

struct NameIndex {
    static constexpr auto folderName = ".Brindlecast";
    static constexpr auto fileName = "name-index.json";
    // Larger files are not read: an index holds only the names one search looked for.
    static constexpr qint64 maxBytes = qint64(8) << 20;
    // An index this old (in seconds) or older is ignored.
    static constexpr double maxAge = 604800;

    double generated = 0; // seconds since 1970
    // Lower-cased file name → paths relative to the share's top folder.
    QHash<QString, QStringList> files;

    QByteArray encode() const;
    // Both members are required; none when the text does not decode.
    static std::optional<NameIndex> decode(const QByteArray& bytes);
};

// A mounted share: its name and where it is mounted.
struct ShareRoot {
    QString name;
    QString mountPoint;
};

// Whether a path read from a share's index may be used: relative, without "." or ".." or empty
// components, and its last component equal to the name it is listed under.
bool isSafeIndexPath(const QString& relative, const QString& name);

// The path of a share's index file.
QString nameIndexPath(const QString& mountPoint);

// Writes one share's index atomically; failures are dropped.
void writeNameIndex(const ShareRoot& share, const QHash<QString, QStringList>& files, double now);

// The fresh indexes of the shares merged: lower-cased name → full paths on the shares, in the
// order of the shares. Entries that fail isSafeIndexPath are left out.
QHash<QString, QStringList> readNameIndex(const QList<ShareRoot>& shares, double now);

} // namespace brc
