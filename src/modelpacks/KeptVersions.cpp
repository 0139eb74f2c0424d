/*
 * Keeps copies of installed packs so that an earlier version can be staged again without a
 * download. keepCurrentVersion checks the installed items, copies them into a temporary folder
 * with a version.json, renames that into place and prunes older copies. Listing reads those
 * records back, and stageKeptVersion verifies a copy before it duplicates it for installing. A
 * copy's folder is named by its token, the first 12 characters of the catalogue digest, and a copy
 * whose record and folder name disagree is ignored.
 */
#include "modelpacks/KeptVersions.h"

#include "library/JsonFile.h"
#include "modelpacks/PackChecks.h"
#include "modelpacks/PackInstaller.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <sys/stat.h>

namespace brc {

namespace {

// Accepts exactly 12 lower-case hexadecimal digits. The token becomes part of a path that may be
// deleted, so this also shuts out separators and "..".
bool isKeptName(const QString& name)
{
    if (name.size() != 12 || name != name.toLower())
        return false;
    return std::all_of(name.begin(), name.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
               (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

// Size on disk: a file's size, or the sizes of everything inside a folder; unreadable items add 0.
std::int64_t sizeOnDisk(const QString& path)
{
    struct stat info;
    // A link is measured as itself, not as what it points to.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    if (!S_ISDIR(info.st_mode))
        return info.st_size;
    std::int64_t total = 0;
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        struct stat entry;
        if (::lstat(QFile::encodeName(it.next()).constData(), &entry) == 0)
            total += entry.st_size;
    }
    return total;
}

// Copies a file or a whole folder (links are not followed).
bool copyItem(const QString& from, const QString& to, QString& error)
{
    const QFileInfo info(from);
    // Comes before the folder test, because isDir follows links. The recursion passes through here
    // for each item, so a link at any depth makes the whole copy fail.
    if (info.isSymLink()) {
        error = QStringLiteral("a link cannot be kept: ") + from;
        return false;
    }
    if (!info.isDir()) {
        QFile source(from);
        // QFile::copy does not overwrite, so the target must not exist yet; callers start from an
        // emptied folder.
        if (!source.copy(to)) {
            error = source.errorString();
            return false;
        }
        return true;
    }
    if (!QDir().mkpath(to)) {
        error = QStringLiteral("could not create the folder ") + to;
        return false;
    }
    // Stops at the first failure and leaves what was already copied for the caller to remove.
    for (const QString& name :
         QDir(from).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        if (!copyItem(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name, error))
            return false;
    return true;
}

bool newerFirst(const StoredVersion& a, const StoredVersion& b)
{
    if (a.storedAt != b.storedAt)
        return a.storedAt > b.storedAt;
    // Equal times fall back to the token, which keeps the order, and with it the choice of what to
    // prune, the same from run to run.
    return a.token < b.token;
}

} // namespace

std::optional<StoredVersion> StoredVersion::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject o = json.toObject();
    const auto bundle = AIBundle::fromJson(o.value("bundle"));
    const auto bytes = jsonInteger(o.value("bytes"));
    // Everything is required, the nested bundle included, so a damaged record reads as none.
    if (!o.value("token").isString() || !o.value("digest").isString() || !bundle ||
        !o.value("storedAt").isDouble() || !bytes)
        return std::nullopt;
    return StoredVersion{o.value("token").toString(), o.value("digest").toString(), *bundle,
                         o.value("storedAt").toDouble(), *bytes};
}

QJsonObject StoredVersion::toJson() const
{
    return QJsonObject{{"token", token},
                       {"digest", digest},
                       {"bundle", bundle.toJson()},
                       {"storedAt", storedAt},
                       {"bytes", qint64(bytes)}};
}

QString StoredVersion::label() const
{
    if (bundle.pack && !bundle.pack->revision.isEmpty())
        return bundle.title + QStringLiteral(" \u00b7 revision ") + bundle.pack->revision.left(12);
    return bundle.title;
}

// Makes a bundle id usable as one folder name. "a/b c" becomes "a-b-c", and an empty id becomes
// "bundle".
QString sanitizeToken(const QString& text)
{
    static const QString allowed =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-");
    QString result;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // Walks by visible character, so a letter with a combining accent, or an emoji of several code
    // units, turns into a single "-" and not into a run of them.
    while (graphemes.toNextBoundary() != -1) {
        const qsizetype end = graphemes.position();
        const QString grapheme = text.mid(start, end - start);
        result += grapheme.size() == 1 && allowed.contains(grapheme[0]) ? grapheme : QStringLiteral("-");
        start = end;
    }
    // "." and ".." consist of allowed characters but would point at this folder or its parent.
    if (result.isEmpty() || result == QLatin1String(".") || result == QLatin1String(".."))
        return QStringLiteral("bundle");
    return result;
}

// Only the bundle id is cleaned here; the token goes in as it is, so it must come from a digest or
// have passed isKeptName.
QString keptVersionPath(const QString& root, const QString& bundleID, const QString& token)
{
    return root + QLatin1Char('/') + QLatin1String(keptFolder) + QLatin1Char('/') + sanitizeToken(bundleID) +
           QLatin1Char('/') + token;
}

std::optional<StoredVersion> readKeptVersion(const QString& folder)
{
    QFile file(folder + QStringLiteral("/version.json"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto json = parseJSON(file.readAll());
    if (!json)
        return std::nullopt;
    // JSON that is not an object turns into an empty one here and is then refused for its missing
    // fields.
    auto version = StoredVersion::fromJson(json->toObject());
    // A folder that was renamed, or left behind under its ".keeping" name, does not match the
    // token in its record and is passed over.
    if (!version || version->token != QFileInfo(folder).fileName() || !isKeptName(version->token))
        return std::nullopt;
    return version;
}

std::vector<StoredVersion> listKeptVersions(const QString& root)
{
    std::vector<StoredVersion> versions;
    const QDir packs(root + QLatin1Char('/') + QLatin1String(keptFolder));
    if (!packs.exists())
        return versions;
    const auto filter = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    for (const QString& pack : packs.entryList(filter, QDir::Name)) {
        const QDir packDir(packs.filePath(pack));
        // Folders without a valid record are skipped, so one damaged copy does not hide the
        // others.
        for (const QString& name : packDir.entryList(filter, QDir::Name))
            if (auto version = readKeptVersion(packDir.filePath(name)))
                versions.push_back(std::move(*version));
    }
    std::stable_sort(versions.begin(), versions.end(), newerFirst);
    return versions;
}

// Returns the reason the copy cannot be used, or none when it passed.
std::optional<QString> verifyKeptCopy(const QString& root, const StoredVersion& version)
{
    if (!isKeptName(version.token))
        return QStringLiteral("the kept copy\u2019s name is not one this app writes");
    const QString folder = keptVersionPath(root, version.bundle.id, version.token);
    if (!readKeptVersion(folder))
        return QStringLiteral("the kept copy is gone");
    for (const AIBundleAsset& asset : version.bundle.assets) {
        const QString path = folder + QLatin1Char('/') + asset.install;
        if (!itemExists(path))
            return QStringLiteral("the kept copy is missing ") + asset.install;
        // A plain file is still what was downloaded, so the catalogue's checksum applies. Other
        // kinds were unpacked, and the checksum of their download says nothing about the folder;
        // they are only required to exist and not be empty.
        if (asset.kind == AssetKind::file) {
            const auto digest = sha256OfFile(path);
            if (!digest || digest->compare(asset.sha256, Qt::CaseInsensitive) != 0)
                return QStringLiteral("the kept copy of ") + asset.install +
                       QStringLiteral(" does not match the checksum it was kept with");
        } else if (sizeOnDisk(path) < 1) {
            return QStringLiteral("the kept copy of ") + asset.install + QStringLiteral(" is empty");
        }
    }
    return std::nullopt;
}

PackResult<StoredVersion> keepCurrentVersion(const QString& root, const AIBundle& bundle, double storedAt,
                                             const QUrl& catalogueURL)
{
    // Done before the bundle's id and install paths are used to build paths below.
    if (auto valid = validateBundle(bundle, catalogueURL); !valid)
        return std::unexpected(valid.error());
    const QString digest = catalogueDigest(bundle);
    if (digest.isEmpty())
        return std::unexpected(ModelInstallError::installFailed(
            bundle.title, QStringLiteral("its catalog entry could not be identified")));
    const QString token = digest.left(12);
    const QString folder = keptVersionPath(root, bundle.id, token);
    // The full digest is compared, as the token holds only its first 12 characters. A version
    // already kept is returned with its old time, and nothing is copied or pruned.
    if (auto existing = readKeptVersion(folder); existing && existing->digest == digest)
        return *existing;

    // Built beside its final place so that the rename at the end stays within one parent folder.
    // Remains of an interrupted attempt are cleared first.
    const QString keeping = folder + QStringLiteral(".keeping");
    removeItem(keeping);
    if (!QDir().mkpath(keeping))
        return std::unexpected(
            ModelInstallError::system(QStringLiteral("could not create the folder ") + keeping));
    // Wrapped in a lambda so that each failure inside it ends at the one clean-up after it.
    const auto outcome = [&]() -> PackResult<StoredVersion> {
        std::int64_t total = 0;
        for (const AIBundleAsset& asset : bundle.assets) {
            const auto source = validateInstallPath(asset.install, root);
            if (!source)
                return std::unexpected(source.error());
            if (!itemExists(*source))
                return std::unexpected(ModelInstallError::nothingToKeep(bundle.title, asset.install));
            if (asset.kind == AssetKind::file) {
                const auto got = sha256OfFile(*source);
                if (!got || got->compare(asset.sha256, Qt::CaseInsensitive) != 0) {
                    // Read again for the message, which reports the checksum now on disk, or
                    // "unreadable".
                    const auto again = sha256OfFile(*source);
                    return std::unexpected(ModelInstallError::keptHashMismatch(
                        asset.install, asset.sha256, again ? *again : QStringLiteral("unreadable")));
                }
            }
            const QString copy = keeping + QLatin1Char('/') + asset.install;
            // An install path may contain sub-folders, which have to exist before the copy.
            if (!QDir().mkpath(QFileInfo(copy).absolutePath()))
                return std::unexpected(
                    ModelInstallError::system(QStringLiteral("could not create the folder of ") + copy));
            QString error;
            if (!copyItem(*source, copy, error))
                return std::unexpected(ModelInstallError::system(error));
            // Summed before version.json is written, so the record's own size is not included.
            total += sizeOnDisk(copy);
        }
        StoredVersion version{token, digest, bundle, storedAt, total};
        // Written after the last item, so a record exists only once the copies it describes are
        // complete.
        QSaveFile record(keeping + QStringLiteral("/version.json"));
        if (!record.open(QIODevice::WriteOnly))
            return std::unexpected(ModelInstallError::system(record.errorString()));
        record.write(QJsonDocument(version.toJson()).toJson(QJsonDocument::Compact));
        if (!record.commit())
            return std::unexpected(ModelInstallError::system(record.errorString()));
        if (!QDir().mkpath(QFileInfo(folder).absolutePath()))
            return std::unexpected(
                ModelInstallError::system(QStringLiteral("could not create the folder of ") + folder));
        // What lies here has no usable record for this digest, or the function would have returned
        // earlier. It has to go because a rename does not replace a folder with content.
        removeItem(folder);
        if (!QDir().rename(keeping, folder))
            return std::unexpected(
                ModelInstallError::system(QStringLiteral("could not move the kept copy into ") + folder));
        return version;
    }();
    if (!outcome) {
        removeItem(keeping);
        return outcome;
    }
    // The new token is spared, so the copy just made survives even if its time sorts behind the
    // others.
    pruneKeptVersions(root, bundle.id, token);
    return outcome;
}

PackResult<std::vector<PlacedAsset>> stageKeptVersion(const QString& root, const StoredVersion& version,
                                                      const QString& staging)
{
    // Verified before the staging folder is touched, so a bad copy leaves earlier staging content
    // in place.
    if (auto problem = verifyKeptCopy(root, version))
        return std::unexpected(ModelInstallError::installFailed(version.label(), *problem));
    const QString folder = keptVersionPath(root, version.bundle.id, version.token);
    removeItem(staging);
    if (!QDir().mkpath(staging))
        return std::unexpected(
            ModelInstallError::system(QStringLiteral("could not create the folder ") + staging));
    std::vector<PlacedAsset> staged;
    for (size_t n = 0; n < version.bundle.assets.size(); ++n) {
        const AIBundleAsset& asset = version.bundle.assets[n];
        // Numbered by position in the bundle, "asset-0", "asset-1" and so on, which keeps the
        // staged items flat; the pair returned ties each one to its asset and install path.
        const QString copy = staging + QStringLiteral("/asset-") + QString::number(n);
        QString error;
        if (!copyItem(folder + QLatin1Char('/') + asset.install, copy, error)) {
            // A partly filled staging folder is not left behind for a later step to pick up.
            removeItem(staging);
            return std::unexpected(ModelInstallError::installFailed(version.label(), error));
        }
        staged.push_back({asset, copy});
    }
    return staged;
}

std::vector<StoredVersion> pruneKeptVersions(const QString& root, const std::optional<QString>& bundleID,
                                             const std::optional<QString>& spare)
{
    std::vector<StoredVersion> deleted;
    std::map<QString, int> seen;
    // Relies on the list being sorted newest first, across all packs.
    for (const StoredVersion& version : listKeptVersions(root)) {
        if (bundleID && version.bundle.id != *bundleID)
            continue;
        // Counts per pack, starting at 0 for the newest. If keptPerPack were 2, positions 0 and 1
        // would stay and 2 onwards would go.
        const int position = seen[version.bundle.id]++;
        // A spared version still uses up its position, so one pack can end up with one copy more
        // than keptPerPack.
        if (position < keptPerPack || (spare && version.token == *spare))
            continue;
        const QString folder = keptVersionPath(root, version.bundle.id, version.token);
        // Only folders that were really removed are reported; a failed removal is passed over and
        // tried again at the next pruning.
        if (itemExists(folder) && removeItem(folder))
            deleted.push_back(version);
    }
    return deleted;
}

PackResult<> deleteKeptVersion(const QString& root, const StoredVersion& version)
{
    // Checked before the path is built, since the token comes from the caller and what it names is
    // deleted.
    if (!isKeptName(version.token))
        return std::unexpected(ModelInstallError::installFailed(
            version.label(), QStringLiteral("the kept copy\u2019s name is not one this app writes")));
    const QString folder = keptVersionPath(root, version.bundle.id, version.token);
    if (!itemExists(folder))
        return std::unexpected(ModelInstallError::nothingToRemove(version.label()));
    if (!removeItem(folder))
        return std::unexpected(
            ModelInstallError::installFailed(version.label(), QString::fromLocal8Bit(std::strerror(errno))));
    return {};
}

} // namespace brc
