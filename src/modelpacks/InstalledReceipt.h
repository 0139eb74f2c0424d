#pragma once
// The receipt an installed pack leaves in "models/receipts/<bundle id>.json": which catalogue
// entry was installed, when, and how large each installed item was on disk. It is what tells
// later whether a pack of the current catalogue is installed and unchanged.

#include "modelpacks/AIBundle.h"
#include "modelpacks/ModelInstallError.h"

#include <utility>

namespace brc {

struct InstalledReceipt {
    struct Entry {
        QString install;
        QString sha256; // as the catalogue declared it for the downloaded file
        std::int64_t bytes = 0;
        AssetKind kind = AssetKind::file;
        bool operator==(const Entry&) const = default;
    };

    QString bundleID;
    QString catalogDigest;
    std::int64_t catalogVersion = 1;
    QString feature;
    double installedAt = 0; // seconds since 2001-01-01 UTC
    std::vector<Entry> assets;

    static std::optional<InstalledReceipt> fromJson(const QJsonValue& json);
    QJsonObject toJson() const;
    bool operator==(const InstalledReceipt&) const = default;
};

// An asset and where its item lies on disk.
using PlacedAsset = std::pair<AIBundleAsset, QString>;

// root/models/receipts/<bundle id>.json
QString receiptPath(const QString& bundleID, const QString& root);

// The receipt of a bundle, none when it is missing or does not decode.
std::optional<InstalledReceipt> readReceipt(const QString& bundleID, const QString& root);

// Writes the receipt for the bundle from the activated items, compact, in one atomic replacement.
PackResult<> writeReceipt(const AIBundle& bundle, const std::vector<PlacedAsset>& activated,
                          const QString& root);

// Deletes the receipt; errors are ignored.
void removeReceipt(const QString& bundleID, const QString& root);

// The size of a file, or of everything inside a folder at any depth (sub-folders' own entries
// included); none when the path does not exist or an item's size cannot be read.
std::optional<std::int64_t> onDiskBytes(const QString& path);

} // namespace brc
