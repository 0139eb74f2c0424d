/*
 * Ties stored vectors to the model that made them: the contents of a model folder become one
 * SHA-256 text, and a JSON marker records that text beside the adapter, width and preparation
 * name. Both marker readers decode through fromJson, and the strict one then tests the values
 * against what this program accepts. matchesModel hashes the folder again with the marker's own
 * preparation name, so it reads the whole model on each call. Failures come back as an empty
 * optional or as MarkerError.
 */
#include "modelpacks/ModelSpace.h"

#include "library/JsonFile.h"
#include "modelpacks/AIBundle.h"
#include "modelpacks/AICapability.h"
#include "modelpacks/PackChecks.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <vector>

namespace brc {

namespace {

constexpr qint64 markerLimit = 65536;
constexpr qint64 chunk = 1 << 20;

std::optional<ModelSpace> decodeMarker(const QByteArray& bytes)
{
    const auto json = parseJSON(bytes);
    if (!json || !json->isObject())
        return std::nullopt;
    return ModelSpace::fromJson(json->toObject());
}

struct HashState {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    HashState() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
    ~HashState() { EVP_MD_CTX_free(ctx); }
    void feed(const QByteArray& bytes) { EVP_DigestUpdate(ctx, bytes.constData(), size_t(bytes.size())); }
    void feed(const char* data, size_t size) { EVP_DigestUpdate(ctx, data, size); }
    // Ends the digest, so it is called once, after the last feed. The 32 bytes of SHA-256 become
    // 64 lower-case hexadecimal characters, the form readInstalledModelSpace demands of a marker.
    QString finish()
    {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(ctx, out, &length);
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(out), int(length)).toHex());
    }
};

} // namespace

QString ModelSpace::markerErrorText(MarkerError)
{
    return QStringLiteral(
        "The installed model identity is unreadable or incompatible. Reinstall the model pack "
        "in Settings before analysing.");
}

QString ModelSpace::tagAdapter()
{
    // Dereferenced without a test, so expectedAdapter must keep its entry for "tags".
    return *expectedAdapter(QStringLiteral("tags"));
}

QString ModelSpace::tagPreprocess()
{
    // The strict reader compares this text character for character, so changing its wording makes
    // markers that carry the old one invalid.
    return QStringLiteral("mobilenetv2-v1: rgb-unit-scale, stretch-224, bilinear-align-corners");
}

std::optional<ModelSpace> ModelSpace::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject o = json.toObject();
    const auto dim = jsonInteger(o.value("dim"));
    if (!o.value("adapter").isString() || !o.value("digest").isString() || !dim)
        return std::nullopt;
    ModelSpace space{o.value("adapter").toString(), o.value("digest").toString(), *dim, std::nullopt};
    // A missing or null name is accepted and stays empty; a value of another type, such as a
    // number, rejects the whole object.
    const QJsonValue preprocess = o.value("preprocess");
    if (preprocess.isString())
        space.preprocess = preprocess.toString();
    else if (!preprocess.isUndefined() && !preprocess.isNull())
        return std::nullopt;
    return space;
}

QJsonObject ModelSpace::toJson() const
{
    QJsonObject o{{"adapter", adapter}, {"digest", digest}, {"dim", qint64(dim)}};
    if (preprocess)
        o.insert("preprocess", *preprocess);
    return o;
}

bool ModelSpace::matchesModel(const QString& root) const
{
    const auto computed =
        modelSpaceDigest(root + QLatin1Char('/') + QLatin1String(modelpaths::visionModel), preprocess);
    return computed && *computed == digest;
}

QString ModelSpace::shortLabel() const
{
    return adapter + QLatin1Char('-') + QString::number(dim) + QLatin1Char('@') + digest.left(12);
}

std::expected<std::optional<ModelSpace>, ModelSpace::MarkerError> readInstalledModelSpace(const QString& root)
{
    const auto invalid = std::unexpected(ModelSpace::MarkerError::invalid);
    const QString path = root + QLatin1Char('/') + QLatin1String(ModelSpace::markerPath);
    struct stat info;
    // lstat does not follow a link at the marker's own path, so a symbolic link there fails the
    // regular-file test below.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        // A missing file or folder is a successful, empty result; other failures, such as a denied
        // permission, are invalid.
        if (errno == ENOENT || errno == ENOTDIR)
            return std::optional<ModelSpace>();
        return invalid;
    }
    if (!S_ISREG(info.st_mode) || info.st_size > markerLimit)
        return invalid;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return invalid;
    // Asking for one byte over the limit shows a file that grew after lstat: 65,536 bytes pass,
    // 65,537 do not.
    const QByteArray bytes = file.read(markerLimit + 1);
    if (bytes.size() > markerLimit)
        return invalid;
    const auto space = decodeMarker(bytes);
    if (!space)
        return invalid;
    bool hex = space->digest.size() == 64;
    for (const QChar c : space->digest)
        hex = hex && ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                      (c >= QLatin1Char('a') && c <= QLatin1Char('f')));
    if (space->adapter != ModelSpace::tagAdapter() || space->dim < 1 || space->dim > ModelSpace::largestDim ||
        !hex || (space->preprocess && *space->preprocess != ModelSpace::tagPreprocess()))
        return invalid;
    return space;
}

// A missing marker and a broken one both give none, so a caller that must tell them apart needs
// readInstalledModelSpace.
std::optional<ModelSpace> readModelSpaceMarker(const QString& root)
{
    QFile file(root + QLatin1Char('/') + QLatin1String(ModelSpace::markerPath));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return decodeMarker(file.readAll());
}

std::optional<QString> modelSpaceDigest(const QString& folder, const std::optional<QString>& preprocess)
{
    if (!QFileInfo(folder).isDir())
        return std::nullopt;
    struct Item {
        QString relative;
        std::int64_t size;
    };
    std::vector<Item> items;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    // Length of the folder path and its slash: for "/m/vision" this is 10, which turns
    // "/m/vision/sub/a.bin" into "sub/a.bin".
    const qsizetype prefix = QDir(folder).absolutePath().size() + 1;
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info;
        if (::stat(QFile::encodeName(path).constData(), &info) != 0 || S_ISDIR(info.st_mode))
            continue;
        items.push_back(
            {QDir(folder).absoluteFilePath(path).mid(prefix).normalized(QString::NormalizationForm_C),
             std::int64_t(info.st_size)});
    }
    if (items.empty())
        return std::nullopt;
    // The order is part of the digest, and the iterator promises none. Comparing code points
    // differs from comparing UTF-16 units for characters above U+FFFF, whose surrogates would sort
    // before U+E000.
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return a.relative.toUcs4() < b.relative.toUcs4(); });
    HashState hash;
    QByteArray buffer(chunk, Qt::Uninitialized);
    for (const Item& item : items) {
        // The name and size precede the bytes, so moving bytes from one file to the next changes
        // the digest. A 12-byte "a.bin" contributes "model-space-v1:a.bin:12", a line feed and
        // then its 12 bytes.
        hash.feed(QByteArray("model-space-v1:") + item.relative.toUtf8() + ':' +
                  QByteArray::number(qlonglong(item.size)) + '\n');
        QFile file(folder + QLatin1Char('/') + item.relative);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        std::int64_t count = 0;
        for (;;) {
            const qint64 got = file.read(buffer.data(), chunk);
            if (got < 0)
                return std::nullopt;
            if (got == 0)
                break;
            count += got;
            // The size already went into the hash, so a file that grows or shrinks while being
            // read gives no digest at all.
            if (count > item.size)
                return std::nullopt;
            hash.feed(buffer.constData(), size_t(got));
        }
        if (count != item.size)
            return std::nullopt;
    }
    if (preprocess && !preprocess->isEmpty())
        hash.feed(QByteArray("model-space-v1:preprocess:") + preprocess->toUtf8() + '\n');
    return hash.finish();
}

std::optional<std::int64_t> declaredEmbeddingWidth(const QString& modelFolder)
{
    QFile file(modelFolder + QLatin1Char('/') + QLatin1String(modelpaths::modelInfoFile));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto json = parseJSON(file.readAll());
    const QJsonArray outputs = json ? json->toObject().value("outputs").toArray() : QJsonArray();
    if (outputs.isEmpty())
        return std::nullopt;
    const QJsonArray shape = outputs.first().toObject().value("shape").toArray();
    if (shape.isEmpty())
        return std::nullopt;
    // The last dimension is the width: a shape of [1, 1280] gives 1280. A placeholder such as -1
    // falls outside 1 to 65,536 and gives none.
    const auto width = jsonInteger(shape.last());
    if (!width || *width < 1 || *width > ModelSpace::largestDim)
        return std::nullopt;
    return width;
}

} // namespace brc
