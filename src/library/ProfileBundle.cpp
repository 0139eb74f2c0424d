/*
 * Keeps the files of each profile in a folder of its own, named by the slug of the profile and
 * described by a manifest inside it. bundlePath fixes where that folder is, and ensureManifest
 * makes it or brings its manifest up to date. markDirty clears the published flag in a manifest
 * that exists already. Two ways lead in from older layouts: migrateToBundles copies loose files
 * and plain folders until its marker file exists, and adoptFormerBundle renames a folder that
 * still carries the earlier slug of a name. The state is all on disk, so the order of checks,
 * copies and writes matters in both.
 */
#include "ProfileBundle.h"

#include "JsonFile.h"
#include "TextFormat.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace brc::ProfileBundle {

namespace {

QString manifestPath(const QString& bundle)
{
    return bundle + QLatin1Char('/') + QLatin1String(manifestFileName);
}

void writeManifest(const QString& bundle, const Manifest& manifest)
{
    writeJSONAtomically(manifestPath(bundle), manifest.toJson(), true);
}

// Whether the name is taken. QFileInfo::exists follows links and says no for a link whose target
// is gone, so the link itself is asked for as well.
bool exists(const QString& path)
{
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

// Where a file of an older profile folder goes inside the bundle.
QString bundleNameFor(const QString& oldName)
{
    if (oldName == QLatin1String("tag-groups.json"))
        return QStringLiteral("headings.json");
    if (oldName == QLatin1String("metadata.json"))
        return QStringLiteral("readings.json");
    // These go one folder deeper than the rest, which is why the migration creates the parent
    // folder of each destination before copying.
    if (oldName.endsWith(QLatin1String("_trained_heads.json")) ||
        oldName.endsWith(QLatin1String("_tag_priors.json")))
        return QLatin1String(headsFolderName) + QLatin1Char('/') + oldName;
    return oldName;
}

// Hidden and system entries are included so that dot files and broken links are seen too;
// holdsNothing and removeEmptyBundle depend on that. A folder that does not exist gives an empty
// list.
QStringList sortedEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Whether a bundle holds nothing of the user's yet: only its manifest, empty stores and markers,
// as a version that did not find a profile's earlier folder left it.
bool holdsNothing(const QString& bundle)
{
    for (const QString& entry : sortedEntries(bundle)) {
        if (entry == QLatin1String(manifestFileName) || entry == QLatin1String(".metadata-separated.json"))
            continue;
        // Anything but the three stores, a subfolder included, counts as the user's.
        if (entry != QLatin1String("tags.json") && entry != QLatin1String("headings.json") &&
            entry != QLatin1String("readings.json"))
            return false;
        const auto bytes = readFileBytes(bundle + QLatin1Char('/') + entry);
        const auto json = bytes ? parseJSON(*bytes) : std::nullopt;
        // A store that cannot be read or parsed might hold something, so it counts as content and
        // the bundle is kept.
        if (!json || !json->isObject())
            return false;
        const QJsonObject object = json->toObject();
        // A store is empty when its values are all empty containers: {"a": {}, "b": []} passes,
        // while {"a": 0} counts as content.
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QJsonValue value = it.value();
            if (!(value.isObject() && value.toObject().isEmpty()) &&
                !(value.isArray() && value.toArray().isEmpty()))
                return false;
        }
    }
    return true;
}

// Removes a bundle that holds nothing of the user's.
bool removeEmptyBundle(const QString& bundle)
{
    for (const QString& entry : sortedEntries(bundle))
        if (!QFile::remove(bundle + QLatin1Char('/') + entry))
            return false;
    return QDir().rmdir(bundle);
}

} // namespace

std::optional<Manifest> Manifest::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject o = json.toObject();
    const QJsonValue version = o.value(QStringLiteral("version"));
    const QJsonValue name = o.value(QStringLiteral("name"));
    const QJsonValue slug = o.value(QStringLiteral("slug"));
    const QJsonValue device = o.value(QStringLiteral("device"));
    const QJsonValue created = o.value(QStringLiteral("created"));
    const QJsonValue lastPublishedAt = o.value(QStringLiteral("lastPublishedAt"));
    const QJsonValue publishedClean = o.value(QStringLiteral("publishedClean"));
    // All or nothing: a version of 1.5 or a missing device refuses the whole manifest. Only
    // publishedClean may be missing or null, and it then keeps its default.
    if (!version.isDouble() || std::trunc(version.toDouble()) != version.toDouble() || !name.isString() ||
        !slug.isString() || !device.isString() || !created.isDouble() || !lastPublishedAt.isDouble() ||
        !(publishedClean.isUndefined() || publishedClean.isNull() || publishedClean.isBool()))
        return std::nullopt;
    Manifest m;
    m.version = version.toInt();
    m.name = name.toString();
    m.slug = slug.toString();
    m.device = device.toString();
    m.created = created.toDouble();
    m.lastPublishedAt = lastPublishedAt.toDouble();
    if (publishedClean.isBool())
        m.publishedClean = publishedClean.toBool();
    return m;
}

QJsonObject Manifest::toJson() const
{
    QJsonObject o{{QStringLiteral("version"), version}, {QStringLiteral("name"), name},
                  {QStringLiteral("slug"), slug},       {QStringLiteral("device"), device},
                  {QStringLiteral("created"), created}, {QStringLiteral("lastPublishedAt"), lastPublishedAt}};
    // An unset flag is left out rather than written as false, so that reading the manifest back
    // keeps the two apart.
    if (publishedClean)
        o.insert(QStringLiteral("publishedClean"), *publishedClean);
    return o;
}

// Becomes the content of the marker file. migrateToBundles tests only whether that file exists and
// does not read these lists back.
QJsonObject Migration::toJson() const
{
    return QJsonObject{{QStringLiteral("ran"), ran},
                       {QStringLiteral("created"), QJsonArray::fromStringList(created)},
                       {QStringLiteral("skipped"), QJsonArray::fromStringList(skipped)}};
}

// Callers pass names and slugs alike. Both reach the same folder only as long as slugify leaves a
// finished slug unchanged.
QString bundlePath(const QString& name, const QString& root)
{
    return root + QLatin1Char('/') + QLatin1String(profilesFolderName) + QLatin1Char('/') + slugify(name) +
           QLatin1String(bundleExtension);
}

std::optional<Manifest> readManifest(const QString& name, const QString& root)
{
    auto manifest = readJSON<Manifest>(manifestPath(bundlePath(name, root)), Manifest::fromJson);
    if (!manifest)
        return std::nullopt;
    return *manifest;
}

// Returns the bundle's path in every case, also when nothing was written. An empty name creates no
// folder. In an existing manifest only the display name and the device are brought up to date;
// slug and creation time stay.
QString ensureManifest(const QString& name, const std::optional<QString>& displayName, const QString& device,
                       const QString& root)
{
    const QString bundle = bundlePath(name, root);
    if (name.isEmpty())
        return bundle;
    QDir().mkpath(bundle);
    const QString path = manifestPath(bundle);
    if (QFileInfo::exists(path)) {
        auto stored = readJSON<Manifest>(path, Manifest::fromJson);
        if (!stored)
            return bundle; // someone else's or a damaged file: leave it as it is
        Manifest manifest = *stored;
        // An absent or empty display name does not wipe the stored one, and the same holds for the
        // device below.
        if (displayName && !displayName->isEmpty() && *displayName != manifest.name)
            manifest.name = *displayName;
        if (!device.isEmpty() && device != manifest.device)
            manifest.device = device;
        // Calls that change nothing cause no write.
        if (!(manifest == *stored))
            writeManifest(bundle, manifest);
        return bundle;
    }
    Manifest manifest;
    manifest.name = displayName ? *displayName : name;
    manifest.slug = slugify(name);
    manifest.device = device;
    // Milliseconds to seconds with the fraction kept: 1500 becomes 1.5.
    manifest.created = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    writeManifest(bundle, manifest);
    return bundle;
}

// Does nothing for a profile without a readable manifest, so it never creates a bundle.
void markDirty(const QString& name, const QString& root)
{
    if (name.isEmpty())
        return;
    auto manifest = readManifest(name, root);
    // Every tag edit comes here: a manifest that already says so is not written again.
    if (!manifest || manifest->publishedClean == false)
        return;
    // An unset flag does not compare equal to false, so it gets here as well and is written out as
    // false.
    manifest->publishedClean = false;
    writeManifest(bundlePath(name, root), *manifest);
}

void copyIntoBundle(const QString& source, const QString& destination, bool replace)
{
    // Tested before anything is removed, so a missing source never costs the destination its file,
    // even with replace.
    if (!QFileInfo::exists(source))
        return;
    QDir().mkpath(QFileInfo(destination).absolutePath());
    // QFile::copy refuses to overwrite, so the old file has to go first.
    if (replace)
        QFile::remove(destination);
    else if (exists(destination))
        return;
    QFile::copy(source, destination);
}

// Copies and leaves the old files where they are. The order is plain folders, then loose tag
// files, then the open profile, whose files come from the root itself.
Migration migrateToBundles(const QString& person, const QHash<QString, QString>& namesBySlug,
                           const QString& device, const QString& root)
{
    const QString profilesDir = root + QLatin1Char('/') + QLatin1String(profilesFolderName);
    const QString marker = profilesDir + QLatin1Char('/') + QLatin1String(migrationMarkerName);
    if (QFileInfo::exists(marker))
        return {};

    const QString personSlug = slugify(person);
    const QString personBundle = bundlePath(personSlug, root);
    // An earlier run that could not write its marker may have filled the open profile's bundle
    // already, and the profile has been used since: its files are current and are never replaced.
    const bool hadTags = exists(personBundle + QStringLiteral("/tags.json"));
    // Both flags are taken before the loops, which may put these files into the bundle themselves.
    // Asked later, such a copy would pass for current data and keep the root's files out.
    const bool hadReadings = exists(personBundle + QStringLiteral("/readings.json"));

    // Empty when the folder does not exist yet; then only the open profile is handled.
    const QStringList entries = sortedEntries(profilesDir);
    Migration result;
    result.ran = true;

    for (const QString& entry : entries) {
        if (entry.endsWith(QLatin1String(bundleExtension)))
            continue;
        const QString oldFolder = profilesDir + QLatin1Char('/') + entry;
        if (!QFileInfo(oldFolder).isDir())
            continue;
        const QString bundle = bundlePath(entry, root);
        // An existing bundle is not merged with the old folder, only reported as skipped.
        if (exists(bundle)) {
            result.skipped.append(entry);
            continue;
        }
        QDir().mkpath(bundle);
        for (const QString& file : sortedEntries(oldFolder)) {
            const QString source = oldFolder + QLatin1Char('/') + file;
            if (QFileInfo(source).isDir())
                continue;
            const QString destination = bundle + QLatin1Char('/') + bundleNameFor(file);
            QDir().mkpath(QFileInfo(destination).absolutePath());
            // Two old files can map to one name, and the first in name order wins: metadata.json
            // becomes readings.json before a readings.json beside it is reached, which is then
            // passed over.
            if (!exists(destination))
                QFile::copy(source, destination);
        }
        // A slug without a known name serves as its own display name.
        ensureManifest(entry, namesBySlug.value(entry, entry), device, root);
        result.created.append(entry);
    }

    for (const QString& entry : entries) {
        if (!entry.endsWith(QLatin1String(".json")) || entry.startsWith(QLatin1Char('.')))
            continue;
        const QString source = profilesDir + QLatin1Char('/') + entry;
        if (QFileInfo(source).isDir())
            continue;
        // Drops ".json": anna.json belongs to the slug anna.
        const QString base = entry.chopped(5);
        // The open profile takes its tags from the root's tags.json after this loop.
        if (base == personSlug)
            continue;
        const QString bundle = ensureManifest(base, namesBySlug.value(base, base), device, root);
        // Without replace, tags that came from the profile's old folder win over the loose file.
        copyIntoBundle(source, bundle + QStringLiteral("/tags.json"), false);
        // A profile with both an old folder and a loose file is listed once.
        if (!result.created.contains(base))
            result.created.append(base);
    }

    const QString bundle =
        ensureManifest(personSlug, namesBySlug.value(personSlug, personSlug), device, root);
    // Replaces what the loops above copied, but not a file that was there before this run.
    copyIntoBundle(root + QStringLiteral("/tags.json"), bundle + QStringLiteral("/tags.json"), !hadTags);
    copyIntoBundle(root + QStringLiteral("/metadata.json"), bundle + QStringLiteral("/readings.json"),
                   !hadReadings);
    if (!result.created.contains(personSlug))
        result.created.append(personSlug);

    // Written last: a run that stops earlier leaves no marker, so the next call goes through the
    // steps again.
    writeJSONAtomically(marker, result.toJson(), true);
    return result;
}

// Each early return of the plain result means there is nothing to take over or nothing to tell;
// leaveAlone is for a folder that may be this profile's but cannot be claimed, with the reason as
// text for the user. Nothing on disk changes until all checks on ownership have passed.
FormerBundle adoptFormerBundle(const QString& name, const QStringList& otherNames, const QString& root)
{
    FormerBundle result;
    const QString slug = slugify(name);
    const QString former = formerSlug(name);
    if (name.trimmed().isEmpty() || former == slug)
        return result;
    const QString profilesDir =
        root + QLatin1Char('/') + QLatin1String(profilesFolderName) + QLatin1Char('/');
    result.from = profilesDir + former + QLatin1String(bundleExtension);
    result.to = profilesDir + slug + QLatin1String(bundleExtension);
    const QFileInfo from(result.from);
    if (!from.isDir() || from.isSymLink())
        return result;
    const QFileInfo to(result.to);
    const bool emptyBundle = to.isDir() && !to.isSymLink() && holdsNothing(result.to);
    // A bundle with content under the present slug wins over the former folder; an empty one may
    // give way to it.
    if (exists(result.to) && !emptyBundle)
        return result;

    auto leaveAlone = [&](const QString& why) {
        result.outcome = FormerBundle::Outcome::leftAlone;
        result.reason = QStringLiteral("The folder “") + from.fileName() +
                        QStringLiteral("” that earlier versions kept for the profile “") + name +
                        QStringLiteral("” ") + why +
                        QStringLiteral(", so it stays as it is and the profile starts without it. Copy "
                                       "its files into “") +
                        QFileInfo(result.to).fileName() + QStringLiteral("” to take them over.");
        return result;
    };
    const QString manifest = manifestPath(result.from);
    std::optional<Manifest> stored;
    if (exists(manifest)) {
        auto read = readJSON<Manifest>(manifest, Manifest::fromJson);
        if (!read)
            return leaveAlone(QStringLiteral("has a record of its name that cannot be read"));
        // Slugs are compared, not names, so a changed spelling that gives the same slug is still
        // this profile.
        if (slugify(read->name) != slug)
            return result; // another profile's folder
        stored = *read;
    } else if (former == slugify(QString())) {
        // The nameless profile's folder, which never holds a record of a name.
        return leaveAlone(QStringLiteral("holds no record of whose it is and may be the nameless profile’s"));
    }
    // The same folder served every name with that earlier slug: while another profile here had
    // it too, its files may be that profile's.
    for (const QString& other : otherNames) {
        // A name with the same present slug shares this very bundle and is no rival. Only one that
        // now has a different slug but had the same earlier one makes the ownership unclear.
        if (slugify(other) != slug && formerSlug(other) == former)
            return leaveAlone(QStringLiteral("was shared with the profile “") +
                              (other.trimmed().isEmpty() ? QStringLiteral("(no name)") : other) +
                              QStringLiteral("”"));
    }
    // Left until just before the rename, which needs the target name free: RENAME_NOREPLACE
    // refuses even an empty folder.
    if (emptyBundle && !removeEmptyBundle(result.to))
        return leaveAlone(QStringLiteral("could not take the place of the empty folder made for it since"));
    // A bundle that appears between the checks and this call is not overwritten; the call fails
    // with EEXIST and the new bundle stands. The encoded names are temporaries that live until the
    // call has returned.
    if (::renameat2(AT_FDCWD, QFile::encodeName(result.from).constData(), AT_FDCWD,
                    QFile::encodeName(result.to).constData(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST)
            return result;
        return leaveAlone(QStringLiteral("could not be renamed (") +
                          QString::fromLocal8Bit(std::strerror(errno)) + QLatin1Char(')'));
    }
    // The moved manifest still carries the slug it was stored with. A folder without a manifest
    // moves without one.
    if (stored) {
        stored->slug = slug;
        writeManifest(result.to, *stored);
    }
    result.outcome = FormerBundle::Outcome::moved;
    return result;
}

QStringList listBundles(const QString& root)
{
    const QString profilesDir = root + QLatin1Char('/') + QLatin1String(profilesFolderName);
    QStringList slugs;
    // Goes by name and kind alone: a plain file with the extension is passed over, and manifests
    // are not opened.
    for (const QString& entry : sortedEntries(profilesDir))
        if (entry.endsWith(QLatin1String(bundleExtension)) &&
            QFileInfo(profilesDir + QLatin1Char('/') + entry).isDir())
            slugs.append(entry.chopped(int(qstrlen(bundleExtension))));
    // Sorted again because the extension can change the order: were it ".x", "a-b.x" would come
    // before "a.x", yet "a" belongs before "a-b".
    slugs.sort();
    return slugs;
}

} // namespace brc::ProfileBundle
