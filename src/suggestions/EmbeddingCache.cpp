/*
 * Stores and reads one small vector file per frame, and makes the key that names it from the
 * frame's pixels. An image goes through framePng and frameHashOf to a hexadecimal key, and load,
 * store and keys turn that into a place on disk through currentNamespace. No vector is held in
 * memory between calls. The namespace is worked out afresh each time, so a series of calls that
 * must stay in one folder should run on a pinned copy.
 */
#include "suggestions/EmbeddingCache.h"

#include "modelpacks/ModelSpace.h"

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <openssl/evp.h>
#include <zlib.h>

namespace brc {

EmbeddingCache EmbeddingCache::forSupport(const QString& support, qint64 dim)
{
    return {support + QLatin1Char('/') + QLatin1String(folderName), QLatin1String(defaultSlug), dim, support,
            std::nullopt};
}

QString EmbeddingCache::currentNamespace() const
{
    if (pinnedNamespace)
        return *pinnedNamespace;
    // An empty digest counts as no marker; used as a name it would drop the namespace level from
    // the path.
    if (const auto space = readModelSpaceMarker(spaceRoot); space && !space->digest.isEmpty())
        return space->digest;
    return slug;
}

EmbeddingCache EmbeddingCache::pinned() const
{
    EmbeddingCache copy = *this;
    // Goes through currentNamespace, so pinning a copy that is already pinned keeps its namespace.
    copy.pinnedNamespace = currentNamespace();
    return copy;
}

QString EmbeddingCache::path(const QString& key) const
{
    // Key "ab12" gives root/namespace/ab/ab12.f32. The key's length is not checked here; load and
    // store refuse keys under two characters first.
    return root + QLatin1Char('/') + currentNamespace() + QLatin1Char('/') + key.left(2) + QLatin1Char('/') +
           key + QStringLiteral(".f32");
}

std::optional<std::vector<double>> EmbeddingCache::meanOf(const std::vector<QString>& keys) const
{
    std::vector<double> sum;
    int used = 0;
    for (const QString& key : keys) {
        const auto vector = load(key);
        if (!vector)
            continue;
        // The first vector found sets the width. Only vectors really added are counted: (1, 3), a
        // missing one and (3, 5) sum to (4, 8) with used 2, so the mean is (2, 4).
        if (used == 0)
            sum.assign(vector->size(), 0.0);
        else if (vector->size() != sum.size())
            continue;
        for (size_t j = 0; j < sum.size(); ++j)
            sum[j] += double((*vector)[j]);
        ++used;
    }
    if (used == 0)
        return std::nullopt;
    for (double& s : sum)
        s /= used;
    return sum;
}

std::optional<std::vector<float>> EmbeddingCache::load(const QString& key) const
{
    if (key.size() < 2 || dim <= 0)
        return std::nullopt;
    QFile file(path(key));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Never more than one vector's worth, so a stray large file costs nothing.
    const QByteArray bytes = file.read(dim * 4 + 1);
    // The read asks for one byte more than a vector, so an oversized file shows by its length:
    // with dim 4, 17 bytes come back and 17 % 4 is 1.
    if (bytes.isEmpty() || bytes.size() % 4 != 0 || bytes.size() / 4 != dim)
        return std::nullopt;
    std::vector<float> vector(static_cast<size_t>(dim));
    std::memcpy(vector.data(), bytes.constData(), size_t(bytes.size()));
    return vector;
}

void EmbeddingCache::store(const QString& key, const std::vector<float>& vector) const
{
    // A vector of another width would be refused by load, so it is not written at all.
    if (key.size() < 2 || qint64(vector.size()) != dim)
        return;
    const QString target = path(key);
    // The result needs no check: without the folder the open below fails and nothing is stored.
    QDir().mkpath(QFileInfo(target).absolutePath());
    const QString temporary = target + QStringLiteral(".tmp");
    {
        // The inner scope destroys the QFile, which flushes and closes it before the rename makes
        // it visible.
        QFile file(temporary);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        const auto size = qint64(vector.size() * sizeof(float));
        if (file.write(reinterpret_cast<const char*>(vector.data()), size) != size) {
            // Closed first because some platforms refuse to remove an open file.
            file.close();
            QFile::remove(temporary);
            return;
        }
    }
    // rename() replaces the target in one step; a reader sees the old or the new file.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0)
        QFile::remove(temporary);
}

QStringList EmbeddingCache::keys() const
{
    QStringList result;
    const QDir space(root + QLatin1Char('/') + currentNamespace());
    if (!space.exists())
        return result;
    // Sorted by std::sort rather than QDir, so the order follows the characters' code values and
    // not the locale or the file system.
    QStringList folders = space.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::NoSort);
    std::sort(folders.begin(), folders.end());
    for (const QString& folder : folders) {
        QStringList names = QDir(space.filePath(folder)).entryList(QDir::Files | QDir::Hidden, QDir::NoSort);
        std::sort(names.begin(), names.end());
        for (const QString& name : names) {
            // A leftover "ab12.f32.tmp" ends in ".tmp" and is passed over.
            if (name.endsWith(QLatin1String(".f32")))
                result << name.chopped(4);
        }
    }
    return result;
}

QString frameHashOf(const QByteArray& encoded)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(encoded.constData(), size_t(encoded.size()), digest, &length, EVP_sha256(), nullptr);
    // SHA-256 gives 32 bytes, so 64 hexadecimal digits; the key keeps the first half.
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex().left(32));
}

namespace {

void appendChunk(QByteArray& png, const char (&type)[5], const QByteArray& data)
{
    const auto bigEndian = [&](quint32 value) {
        char bytes[4];
        qToBigEndian(value, bytes);
        png.append(bytes, 4);
    };
    // The length field counts the data alone, without type or checksum, so IEND writes 0.
    bigEndian(quint32(data.size()));
    // The checksum covers type and data but not the length, so the start is noted after it. It is
    // an offset because appending may move the buffer.
    const qsizetype start = png.size();
    png.append(type, 4);
    png.append(data);
    bigEndian(
        quint32(crc32(0, reinterpret_cast<const Bytef*>(png.constData() + start), uInt(4 + data.size()))));
}

} // namespace

std::optional<QByteArray> framePng(const QImage& source)
{
    if (source.isNull())
        return std::nullopt;
    const QImage image =
        source.format() == QImage::Format_RGB888 ? source : source.convertToFormat(QImage::Format_RGB888);
    if (image.isNull())
        return std::nullopt;
    // QImage pads each scan line to a multiple of four bytes; the padding must stay out of the
    // hash. At width 5 a line takes 16 bytes, of which 15 are copied.
    const auto rowBytes = size_t(image.width()) * 3;
    QByteArray rows;
    rows.reserve(qsizetype((rowBytes + 1) * size_t(image.height())));
    for (int y = 0; y < image.height(); ++y) {
        rows.append('\0'); // filter type None
        rows.append(reinterpret_cast<const char*>(image.constScanLine(y)), qsizetype(rowBytes));
    }
    // packedSize goes in as the room available and comes out as the bytes used, hence the truncate
    // afterwards.
    uLongf packedSize = compressBound(uLong(rows.size()));
    QByteArray packed(qsizetype(packedSize), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                  reinterpret_cast<const Bytef*>(rows.constData()), uLong(rows.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        return std::nullopt;
    packed.truncate(qsizetype(packedSize));

    // Bytes 10 to 12 stay zero: deflate compression, the standard filter method, no interlacing.
    QByteArray header(13, '\0');
    qToBigEndian(quint32(image.width()), header.data());
    qToBigEndian(quint32(image.height()), header.data() + 4);
    header[8] = 8; // bits per sample
    header[9] = 2; // RGB
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", {});
    return png;
}

std::optional<QString> frameHash(const QImage& image)
{
    const auto png = framePng(image);
    if (!png)
        return std::nullopt;
    return frameHashOf(*png);
}

} // namespace brc
