#pragma once
// The fingerprint record of one file, kept by the library under its video key and written to
// fingerprints.json; the duplicate finder fills it.

#include "JsonSalvage.h"

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace brc {

struct PrintEntry {
    std::int64_t size = 0;       // bytes
    double mtime = 0;            // seconds since 1970
    QString fp;                  // the quick fingerprint
    std::optional<QString> full; // the whole-file hash once verified
    double seen = 0;             // seconds since 1970

    static std::optional<PrintEntry> fromJson(const QJsonValue& json);
    QJsonValue toJson() const;
    bool operator==(const PrintEntry&) const = default;
};

// fingerprints.json as read: its entries of the right form by video key, and what was wrong with
// it (none when it is missing).
struct PrintsFile {
    QHash<QString, PrintEntry> entries;
    Damage damage;
};
// Reads the file; safe on any thread.
PrintsFile readPrintsFile(const QString& path);

// A SHA-256 digest's bytes as two-character lower-case hexadecimal texts, in byte order.
QStringList hexPairs(const QByteArray& digest);

// The 64-character lower-case hexadecimal text of SHA-256 of the bytes.
QString sha256Hex(const QByteArray& bytes);

} // namespace brc
