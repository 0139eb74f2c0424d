/*
 * Turns receipts of installed packs into JSON and back, and stores each as one file named after
 * its bundle. Reading is strict: a receipt with a missing or wrongly typed field counts as none at
 * all. Writing measures the activated items on disk with onDiskBytes and replaces the old file in
 * one step.
 */
#include "modelpacks/InstalledReceipt.h"

#include "library/JsonFile.h"
#include "modelpacks/PackTime.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <sys/stat.h>

namespace brc {

static std::optional<InstalledReceipt::Entry> entryFromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject o = json.toObject();
    const auto bytes = jsonInteger(o.value("bytes"));
    const auto kind =
        o.value("kind").isString() ? assetKindFromRawValue(o.value("kind").toString()) : std::nullopt;
    // No field has a fallback, so an entry that lacks one is refused rather than filled with
    // defaults.
    if (!o.value("install").isString() || !o.value("sha256").isString() || !bytes || !kind)
        return std::nullopt;
    return InstalledReceipt::Entry{o.value("install").toString(), o.value("sha256").toString(), *bytes,
                                   *kind};
}

std::optional<InstalledReceipt> InstalledReceipt::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject o = json.toObject();
    const auto version = jsonInteger(o.value("catalogVersion"));
    const QJsonValue installedAt = o.value("installedAt");
    const QJsonValue assets = o.value("assets");
    if (!o.value("bundleID").isString() || !o.value("catalogDigest").isString() || !version ||
        !o.value("feature").isString() || !installedAt.isDouble() || !assets.isArray())
        return std::nullopt;
    InstalledReceipt receipt;
    receipt.bundleID = o.value("bundleID").toString();
    receipt.catalogDigest = o.value("catalogDigest").toString();
    receipt.catalogVersion = *version;
    receipt.feature = o.value("feature").toString();
    receipt.installedAt = installedAt.toDouble();
    for (const QJsonValue& item : assets.toArray()) {
        auto entry = entryFromJson(item);
        // One bad entry voids the whole receipt; a shortened list would otherwise look like a
        // complete one.
        if (!entry)
            return std::nullopt;
        receipt.assets.push_back(std::move(*entry));
    }
    return receipt;
}

QJsonObject InstalledReceipt::toJson() const
{
    QJsonArray list;
    for (const Entry& entry : assets)
        list.append(QJsonObject{{"install", entry.install},
                                {"sha256", entry.sha256},
                                {"bytes", qint64(entry.bytes)},
                                {"kind", assetKindRawValue(entry.kind)}});
    return QJsonObject{
        {"bundleID", bundleID}, {"catalogDigest", catalogDigest}, {"catalogVersion", qint64(catalogVersion)},
        {"feature", feature},   {"installedAt", installedAt},     {"assets", list}};
}

QString receiptPath(const QString& bundleID, const QString& root)
{
    return root + QStringLiteral("/models/receipts/") + bundleID + QStringLiteral(".json");
}

std::optional<InstalledReceipt> readReceipt(const QString& bundleID, const QString& root)
{
    QFile file(receiptPath(bundleID, root));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto json = parseJSON(file.readAll());
    if (!json || !json->isObject())
        return std::nullopt;
    return InstalledReceipt::fromJson(json->toObject());
}

PackResult<> writeReceipt(const AIBundle& bundle, const std::vector<PlacedAsset>& activated,
                          const QString& root)
{
    const QString path = receiptPath(bundle.id, root);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return std::unexpected(
            ModelInstallError::system(QStringLiteral("could not create the folder of ") + path));
    // catalogVersion is not assigned here, so a new receipt carries the field's default, 1.
    InstalledReceipt receipt;
    receipt.bundleID = bundle.id;
    receipt.catalogDigest = catalogueDigest(bundle);
    receipt.feature = bundle.feature;
    receipt.installedAt = secondsSinceReferenceDate();
    // An item whose size cannot be read is recorded with 0 bytes; it does not stop the receipt
    // from being written.
    for (const auto& [asset, placed] : activated)
        receipt.assets.push_back({asset.install, asset.sha256, onDiskBytes(placed).value_or(0), asset.kind});
    // The data goes to a temporary file that takes the receipt's place only on commit, so a
    // failure on the way leaves the previous receipt as it was. A failed write also makes commit
    // fail, which is why its result is not looked at separately.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return std::unexpected(ModelInstallError::system(file.errorString()));
    file.write(QJsonDocument(receipt.toJson()).toJson(QJsonDocument::Compact));
    if (!file.commit())
        return std::unexpected(ModelInstallError::system(file.errorString()));
    return {};
}

void removeReceipt(const QString& bundleID, const QString& root)
{
    QFile::remove(receiptPath(bundleID, root));
}

std::optional<std::int64_t> onDiskBytes(const QString& path)
{
    struct stat info;
    const QByteArray native = QFile::encodeName(path);
    // The path itself is followed if it is a link, whereas items inside a folder are measured with
    // lstat, so a link in there counts with its own size and not its target's.
    if (::stat(native.constData(), &info) != 0)
        return std::nullopt;
    if (!S_ISDIR(info.st_mode))
        return std::int64_t(info.st_size);
    // The folder's own entry is left out, but those of its sub-folders count. A file of 1,000
    // bytes beside a sub-folder entry of 4,096 that holds a file of 500 gives 5,596.
    std::int64_t total = 0;
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString item = it.next();
        struct stat entry;
        // Gives up rather than return a total that is too small, since a partial sum could not be
        // told from a real change in size.
        if (::lstat(QFile::encodeName(item).constData(), &entry) != 0)
            return std::nullopt;
        total += entry.st_size;
    }
    return total;
}

} // namespace brc
