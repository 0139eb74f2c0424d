#pragma once
// File names as the file system holds them: bytes that are usually, but not always, UTF-8. A name
// that is not valid UTF-8 keeps each stray byte as a lone low surrogate (U+DC80…U+DCFF, as
// Python's "surrogateescape" does), so the name can be shown and turned back into the very same
// bytes. Qt's own conversion replaces such bytes and the file can no longer be opened.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

namespace brc {

// The text of a file name or path given as bytes; every byte sequence round-trips.
QString decodeFileName(QByteArrayView bytes);

// The bytes of a file name or path made by decodeFileName (or any ordinary text).
QByteArray encodeFileName(QStringView name);

// Whether nothing is at the path (given as decodeFileName gives it) any more, following a link as
// opening the file would. A file that cannot be looked at for another reason (no permission, an
// unreachable share) is not gone.
bool fileIsGone(const QString& path);

// What the file system tells of a file: its size, its creation time when it records one after
// 1970, and its modification time (seconds since 1970).
struct FileTimes {
    qint64 size = 0;
    std::optional<double> born;
    std::optional<double> modified;
};

// The size and times of the file at the path (given as decodeFileName gives it), following links;
// none when there is no such file or it cannot be looked at. Read by the name's own bytes, so a
// name that is not UTF-8 is found too.
std::optional<FileTimes> fileTimesAt(const QString& path);

// The size of the regular file at the path (given as decodeFileName gives it), following links;
// none when there is no such file or it cannot be looked at.
std::optional<qint64> fileSizeAt(const QString& path);

} // namespace brc
