#pragma once
// After every successful install the program keeps a private copy of the installed version in
// "models/packs/<pack id>/<token>", so that the user can go back to it after another version
// replaced it. The token is the first 12 characters of the catalogue digest of the entry that was
// installed; "version.json" beside the copied items describes the copy.

#include "modelpacks/AIBundle.h"
#include "modelpacks/InstalledReceipt.h"

namespace brc {

struct StoredVersion {
    QString token;
    QString digest;
    AIBundle bundle;
    double storedAt = 0; // seconds since 2001-01-01 UTC
    std::int64_t bytes = 0;

    static std::optional<StoredVersion> fromJson(const QJsonValue& json);
    QJsonObject toJson() const;
    bool operator==(const StoredVersion&) const = default;

    // "<title> · revision <first 12>", or the title alone.
    QString label() const;
};

inline constexpr auto keptFolder = "models/packs";
inline constexpr int keptPerPack = 3;

// Keeps a copy of the installed entry (unless the same entry is kept already) and prunes the
// pack's older copies to the newest three.
PackResult<StoredVersion> keepCurrentVersion(const QString& root, const AIBundle& bundle, double storedAt,
                                             const QUrl& catalogueURL = {});
// Every readable kept version, newest first (equal times by token).
std::vector<StoredVersion> listKeptVersions(const QString& root);
// The record of one version folder; none when unreadable or not a name this program writes.
std::optional<StoredVersion> readKeptVersion(const QString& folder);
// None when the copy can be used, else what is wrong with it.
std::optional<QString> verifyKeptCopy(const QString& root, const StoredVersion& version);
// Copies the kept items into `staging` as "asset-<n>" for activation.
PackResult<std::vector<PlacedAsset>> stageKeptVersion(const QString& root, const StoredVersion& version,
                                                      const QString& staging);
// Deletes all but the newest three of each pack (of `bundleID` only, when given), sparing `spare`.
std::vector<StoredVersion> pruneKeptVersions(const QString& root, const std::optional<QString>& bundleID,
                                             const std::optional<QString>& spare);
PackResult<> deleteKeptVersion(const QString& root, const StoredVersion& version);
QString keptVersionPath(const QString& root, const QString& bundleID, const QString& token);
// A pack id as a folder name: characters outside [A-Za-z0-9._-] become "-"; "", "." and ".."
// become "bundle".
QString sanitizeToken(const QString& text);

} // namespace brc
