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
// The bundle's folder of the AI's per-profile files (trained heads, tag priors).
inline constexpr auto headsFolderName = "heads";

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

// What became of the folder an earlier version made for a profile whose slug has changed since
// (a name without a letter or digit, a very long name, a name written decomposed).
struct FormerBundle {
    enum class Outcome {
        none,      // no such folder, or the profile's own folder exists already
        moved,     // the folder is the profile's own now
        leftAlone, // the folder may hold another profile's files: it stays as it is
    };
    Outcome outcome = Outcome::none;
    QString from;   // the earlier folder
    QString to;     // the profile's folder
    QString reason; // leftAlone: why, as the user reads it
};

// Gives the profile the folder an earlier version made for it, when the profile has no folder
// of its own yet (or one that holds nothing but a manifest and empty stores, which then goes). The folder is renamed (never over another) only when it is surely this
// profile's: none of `otherNames` (the other profiles here) had that folder too, and its
// manifest names this profile, or it has none and is not the nameless profile's "unknown"
// folder. The manifest then records the new slug. A folder whose manifest names another
// profile is that profile's and is not reported.
FormerBundle adoptFormerBundle(const QString& name, const QStringList& otherNames, const QString& root);

// The slugs of all bundles, sorted ascending.
QStringList listBundles(const QString& root);

} // namespace brc::ProfileBundle
