/*
 * Turns the fingerprint record of a file into a JSON object and back, and makes SHA-256 hex text
 * from bytes. Reading is all or nothing: one value of the wrong type gives no record. sha256Hex
 * hashes and leaves the spelling of the digest to hexPairs.
 */
#include "PrintEntry.h"

#include <QJsonObject>
#include <cmath>
#include <openssl/evp.h>

namespace brc {

std::optional<PrintEntry> PrintEntry::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    const QJsonValue size = object.value(QStringLiteral("size"));
    const QJsonValue mtime = object.value(QStringLiteral("mtime"));
    const QJsonValue fp = object.value(QStringLiteral("fp"));
    const QJsonValue full = object.value(QStringLiteral("full"));
    const QJsonValue seen = object.value(QStringLiteral("seen"));
    // A size of 12.0 passes and 12.5 does not. A missing or null full stays unset, but a number
    // there refuses the whole entry.
    if (!size.isDouble() || std::trunc(size.toDouble()) != size.toDouble() || !mtime.isDouble() ||
        !fp.isString() || !seen.isDouble() || !(full.isUndefined() || full.isNull() || full.isString()))
        return std::nullopt;
    PrintEntry entry;
    entry.size = size.toInteger();
    entry.mtime = mtime.toDouble();
    entry.fp = fp.toString();
    if (full.isString())
        entry.full = full.toString();
    entry.seen = seen.toDouble();
    return entry;
}

QJsonValue PrintEntry::toJson() const
{
    QJsonObject object{{QStringLiteral("size"), qint64(size)},
                       {QStringLiteral("mtime"), mtime},
                       {QStringLiteral("fp"), fp},
                       {QStringLiteral("seen"), seen}};
    if (full)
        object.insert(QStringLiteral("full"), *full);
    return object;
}

QStringList hexPairs(const QByteArray& digest)
{
    QStringList pairs;
    pairs.reserve(digest.size());
    // Plain char can be signed: without the inner cast the byte 0xff would print as ffffffff
    // instead of ff.
    for (char byte : digest)
        pairs.append(QString::asprintf("%02x", unsigned(static_cast<unsigned char>(byte))));
    return pairs;
}

QString sha256Hex(const QByteArray& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Sets length to 32 for SHA-256, so only that part of the larger buffer becomes text.
    EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &length, EVP_sha256(), nullptr);
    return hexPairs(QByteArray(reinterpret_cast<const char*>(digest), int(length))).join(QString());
}

} // namespace brc
