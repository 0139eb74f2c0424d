#pragma once
// Profile bundles: one folder per profile, profiles/<slug>.brcprofile under the support folder,
// with its manifest profile.json. Every per-profile store finds its folder through bundlePath.
// Nothing here reports an error: file-system failures are passed over.

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace brc::ProfileBundle {

inline constexpr auto profilesFolderName = "profiles";
inline constexpr auto bundleExtension = ".brcprofile";
inline constexpr auto manifestFileName = "profile.json";
inline constexpr auto migrationMarkerName = ".bundles-migrated.json";

struct Manifest {
    int version = 1;
    QString name;
    QString slug;
    QString device;
    double created = 0;         // seconds since 1970
    double lastPublishedAt = 0; // seconds since 1970; 0 = never
    std::optional<bool> publishedClean;

    static std::optional<Manifest> fromJson(const QJsonValue& json);
    QJsonObject toJson() const;
    bool operator==(const Manifest&) const = default;
};

struct Migration {
    bool ran = false;
    QStringList created;
    QStringList skipped;

    QJsonObject toJson() const;
    bool operator==(const Migration&) const = default;
};

// root/profiles/<slug(name)>.brcprofile. Pure.
QString bundlePath(const QString& name, const QString& root);

// The bundle's manifest; none when missing or undecodable.
std::optional<Manifest> readManifest(const QString& name, const QString& root);

// Creates the bundle and its manifest, or updates the stored display name and device when they
// differ. An undecodable manifest is left as it is. Returns the bundle's path.
QString ensureManifest(const QString& name, const std::optional<QString>& displayName, const QString& device,
                       const QString& root);

// Marks the manifest as holding unpublished changes (publishedClean false).
void markDirty(const QString& name, const QString& root);

// Copies one file into a bundle; with `replace` an existing destination is replaced.
void copyIntoBundle(const QString& source, const QString& destination, bool replace);

// Copies the older loose per-profile files into bundles, once per support folder (guarded by
// the marker profiles/.bundles-migrated.json). Deletes nothing, and never replaces a bundle file
// that existed before it began.
Migration migrateToBundles(const QString& person, const QHash<QString, QString>& namesBySlug,
                           const QString& device, const QString& root);

// The slugs of all bundles, sorted ascending.
QStringList listBundles(const QString& root);

} // namespace brc::ProfileBundle
