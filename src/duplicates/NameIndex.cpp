/*
 * Turns a share's name index into compact JSON and back, and merges the indexes of several shares
 * into one lookup table. Writing runs from writeNameIndex through encode to one file per share.
 * Reading runs from readNameIndex through decode, and each path must then pass isSafeIndexPath
 * before it is joined to the mount point. Times are shifted by referenceDate both ways, so memory
 * holds seconds since 1970 and the file holds seconds since 2001.
 */
#include "NameIndex.h"

#include "library/JsonFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace brc {

namespace {

// Dates in shared files count from 2001-01-01 00:00 UTC, as Macs write them.
constexpr double referenceDate = 978307200.0;

} // namespace

QByteArray NameIndex::encode() const
{
    QJsonObject names;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        names.insert(it.key(), QJsonArray::fromStringList(it.value()));
    // A generated time of 978307300 is stored as 100; decode adds the same constant back, so the
    // two must change together.
    return QJsonDocument(QJsonObject{{QStringLiteral("generated"), generated - referenceDate},
                                     {QStringLiteral("files"), names}})
        .toJson(QJsonDocument::Compact);
}

std::optional<NameIndex> NameIndex::decode(const QByteArray& bytes)
{
    const auto json = parseJSON(bytes);
    if (!json || !json->isObject())
        return std::nullopt;
    const QJsonObject object = json->toObject();
    const QJsonValue generated = object.value(QStringLiteral("generated"));
    const QJsonValue files = object.value(QStringLiteral("files"));
    // A missing member comes back as an undefined value and fails these tests too. One wrong type
    // anywhere rejects the whole index, not just that entry.
    if (!generated.isDouble() || !files.isObject())
        return std::nullopt;
    NameIndex index;
    index.generated = generated.toDouble() + referenceDate;
    const QJsonObject names = files.toObject();
    for (auto it = names.begin(); it != names.end(); ++it) {
        if (!it.value().isArray())
            return std::nullopt;
        QStringList paths;
        for (const QJsonValue& path : it.value().toArray()) {
            if (!path.isString())
                return std::nullopt;
            paths.append(path.toString());
        }
        index.files.insert(it.key(), paths);
    }
    return index;
}

bool isSafeIndexPath(const QString& relative, const QString& name)
{
    if (relative.isEmpty() || relative.startsWith(u'/') || relative.contains(QChar(0)))
        return false;
    // Splitting keeps empty parts, so "a//b" and a trailing slash are refused, as is "a/../b".
    const QStringList parts = relative.split(u'/');
    for (const QString& part : parts)
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    return foldedName(parts.last()) == foldedName(name);
}

QString nameIndexPath(const QString& mountPoint)
{
    return mountPoint + u'/' + QLatin1String(NameIndex::folderName) + u'/' +
           QLatin1String(NameIndex::fileName);
}

void writeNameIndex(const ShareRoot& share, const QHash<QString, QStringList>& files, double now)
{
    QDir().mkpath(share.mountPoint + u'/' + QLatin1String(NameIndex::folderName));
    NameIndex index;
    index.generated = now;
    index.files = files;
    (void)writeFileAtomically(nameIndexPath(share.mountPoint), index.encode());
}

QHash<QString, QStringList> readNameIndex(const QList<ShareRoot>& shares, double now)
{
    QHash<QString, QStringList> merged;
    for (const ShareRoot& share : shares) {
        QFile file(nameIndexPath(share.mountPoint));
        // The size is tested before reading and again after it, because the file can grow in
        // between; asking for one byte over the limit reveals that without loading more.
        if (!file.open(QIODevice::ReadOnly) || file.size() > NameIndex::maxBytes)
            continue;
        const QByteArray bytes = file.read(NameIndex::maxBytes + 1);
        if (bytes.size() > NameIndex::maxBytes)
            continue;
        const std::optional<NameIndex> index = NameIndex::decode(bytes);
        if (!index || now - index->generated >= NameIndex::maxAge)
            continue;
        // Keys are folded again here, so spellings that fold alike share one list, within a share
        // and across shares.
        for (auto it = index->files.cbegin(); it != index->files.cend(); ++it)
            for (const QString& relative : it.value())
                if (isSafeIndexPath(relative, it.key()))
                    merged[foldedName(it.key())].append(share.mountPoint + u'/' + relative);
    }
    return merged;
}

} // namespace brc
