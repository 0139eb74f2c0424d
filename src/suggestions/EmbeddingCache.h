#pragma once
// One vector per sampled frame on disk, keyed by the frame's content hash, in a folder per
// embedding space so that vectors of two image models never mix: root / namespace / first two
// characters of the key / key ".f32", each file exactly `dim` little-endian 32-bit floats. Files
// are only added or replaced (write beside, then rename); nothing reports an error: a file that
// is missing, truncated or of another width reads as no vector.

#include <QImage>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace brc {

struct EmbeddingCache {
    QString root;      // the "frames" folder of the support folder
    QString slug;      // namespace when no space is recorded
    qint64 dim = 0;    // the width every stored and loaded vector has
    QString spaceRoot; // the folder whose "tags/installed.digest" names the space
    std::optional<QString> pinnedNamespace;

    static constexpr auto folderName = "frames";
    static constexpr auto defaultSlug = "siglip2_base";

    // The cache of the support folder, following the installed space.
    static EmbeddingCache forSupport(const QString& support, qint64 dim);

    // The pinned namespace, else the installed space's digest, else `slug`; read on every call.
    QString currentNamespace() const;
    // A copy that keeps to the namespace in use now.
    EmbeddingCache pinned() const;

    QString path(const QString& key) const;
    std::optional<std::vector<float>> load(const QString& key) const;
    // The mean of the cached vectors of these frames (a vector of another width than the first
    // found is left out); none when no frame has one.
    std::optional<std::vector<double>> meanOf(const std::vector<QString>& keys) const;
    void store(const QString& key, const std::vector<float>& vector) const;
    // Every key under the namespace, by subfolder and then by name.
    QStringList keys() const;
};

// The frame's PNG encoding as both engines write it: 8-bit RGB, every row unfiltered, the rows in
// one zlib stream at zlib's default level, and no chunk beyond IHDR, IDAT and IEND. Fixed so that
// the Python engine (whose zlib is the same library) names a frame as the program does; a general
// encoder's choices (adaptive filters, a resolution chunk that follows the screen) would not.
// None for a null picture or when compression fails.
std::optional<QByteArray> framePng(const QImage& image);
// The first 32 lower-case hexadecimal characters of the SHA-256 of framePng; none when the frame
// cannot be encoded (such a frame is neither cached nor named).
std::optional<QString> frameHash(const QImage& image);
// The same over bytes already encoded.
QString frameHashOf(const QByteArray& encoded);

} // namespace brc
