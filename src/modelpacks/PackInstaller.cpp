/*
 * Installs, repairs and removes packs of model files under a support folder, keeping its working
 * state on disk in side names and staging folders instead of in memory. stageAssets checks the
 * entry, downloads, hashes and prepares each asset in a private folder, then hands the items to
 * activateAssets, which swaps them in one by one and keeps the old copies until the receipt is
 * written. Until then a reported failure lets rollBack restore the finished swaps.
 * recoverInterruptedInstall reads the same side names after an interruption. Install paths pass
 * validateInstallPath before the files at them are touched.
 */
#include "modelpacks/PackInstaller.h"

#include "modelpacks/AICapability.h"
#include "modelpacks/ModelSpace.h"
#include "modelpacks/PackChecks.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QUuid>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brc {

namespace {

// What a file's digest reads at a time: small enough that the piece read is still in the
// processor's nearer caches when it is hashed (a 1 GB pack hashed in 1 MiB pieces took about 3 %
// more processor time than in 256 KiB ones, the time openssl's 8 KiB reads take).
constexpr size_t digestBlock = 256 << 10;

// Reads errno, so it must run straight after the failed call, before another call can overwrite
// it.
QString systemText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// lstat looks at the link itself, where stat would follow it and report on its destination. A path
// that cannot be examined counts as no link.
bool isSymbolicLink(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// rename works only within one file system and cannot replace a folder that has content, which is
// why callers clear the destination first. On failure errno still holds the reason for systemText.
bool moveItem(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// Moves the staged item to "<target>.partial", the old target to "<target>.previous", and the
// new one into place. A failed move leaves the side names as they are, for the recovery.
PackResult<> swapIntoPlace(const QString& staged, const QString& target)
{
    const QString partial = target + QStringLiteral(".partial");
    const QString previous = target + QStringLiteral(".previous");
    const auto fail = [&] { return std::unexpected(ModelInstallError::installFailed(target, systemText())); };
    if (itemExists(partial))
        removeItem(partial);
    // If this first move fails, the old target has not been touched yet.
    if (!moveItem(staged, partial))
        return fail();
    // A first install has no old target, so no ".previous" appears, and rollBack then merely
    // deletes the new item. In an update, "models/a" becomes "models/a.previous" before
    // "models/a.partial" becomes "models/a".
    if (itemExists(target)) {
        if (itemExists(previous))
            removeItem(previous);
        if (!moveItem(target, previous))
            return fail();
    }
    // Between the previous move and this one nothing is at the target; a process stopped here
    // leaves the old copy under ".previous" for recoverInterruptedInstall.
    if (!moveItem(partial, target))
        return fail();
    return {};
}

// Takes only targets whose swap was completed. The new item must go before the old copy is moved
// back, because rename cannot replace a filled folder.
void rollBack(const std::vector<PlacedAsset>& swapped)
{
    for (const auto& [asset, target] : swapped) {
        const QString previous = target + QStringLiteral(".previous");
        removeItem(target);
        if (itemExists(previous))
            moveItem(previous, target);
    }
}

bool installsVisionModel(const AIBundle& bundle)
{
    const QString vision = QString::fromLatin1(modelpaths::visionModel).toLower();
    return std::any_of(bundle.assets.begin(), bundle.assets.end(),
                       [&](const AIBundleAsset& asset) { return asset.install.toLower() == vision; });
}

// The identity of the freshly installed image embedder; an older marker stays when the digest or
// the width cannot be read.
void writeModelSpaceMarker(const AIBundle& bundle, const QString& root)
{
    if (!bundle.pack || !installsVisionModel(bundle))
        return;
    const QString folder = root + QLatin1Char('/') + QLatin1String(modelpaths::visionModel);
    const auto digest = modelSpaceDigest(folder, ModelSpace::tagPreprocess());
    const auto dim = declaredEmbeddingWidth(folder);
    if (!digest || !dim)
        return;
    const ModelSpace space{bundle.pack->adapter, *digest, *dim, ModelSpace::tagPreprocess()};
    // QSaveFile writes to a temporary file and renames it on commit, so a reader finds either the
    // old marker or the complete new one.
    QSaveFile file(root + QLatin1Char('/') + QLatin1String(ModelSpace::markerPath));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(space.toJson()).toJson(QJsonDocument::Compact));
        file.commit();
    }
}

// Whether a staging folder name after "<bundle id>-" names this process: its first piece, after
// any leading "-", is this process's id in decimal.
bool isOwnStagingRest(const QString& rest)
{
    QString text = rest;
    while (text.startsWith(QLatin1Char('-')))
        text.remove(0, 1);
    // With "4242-9F3A-11" the first piece is "4242". An empty rest, as for a folder named exactly
    // like the bundle, gives no digits and so is not this process's.
    const QString first = text.section(QLatin1Char('-'), 0, 0);
    QString digits = first.startsWith(QLatin1Char('+')) ? first.mid(1) : first;
    if (digits.isEmpty())
        return false;
    // toLongLong alone would also accept a second sign or surrounding spaces, so only plain ASCII
    // digits get past this point.
    for (const QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    // A number too large for 64 bits clears ok and therefore counts as another process's.
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    return ok && value == qint64(::getpid());
}

} // namespace

// Uses lstat so that a link whose destination is gone still counts as present and gets cleared or
// moved like other items.
bool itemExists(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

bool removeItem(const QString& path)
{
    struct stat info;
    // A path that is already gone counts as removed, so cleanup may call this for items that were
    // moved away earlier.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return errno == ENOENT;
    // A link to a folder is not a folder to lstat, so it falls through to unlink and its
    // destination keeps its content.
    if (S_ISDIR(info.st_mode))
        return QDir(path).removeRecursively();
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

PackResult<QString> sha256OfFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(ModelInstallError::unreadable(path));
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<unsigned char> buffer(digestBlock);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            // A signal interrupted the read before any data arrived, so the same read is simply
            // tried again.
            if (errno == EINTR)
                continue;
            // The reason is taken before the context is freed and the file closed, as either may
            // change errno.
            const QString reason = systemText();
            EVP_MD_CTX_free(ctx);
            ::close(fd);
            return std::unexpected(ModelInstallError::system(reason));
        }
        if (got == 0)
            break;
        // A read may return less than a full block, so only the bytes received are hashed, not the
        // rest of the buffer.
        EVP_DigestUpdate(ctx, buffer.data(), size_t(got));
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    // SHA-256 yields 32 bytes, which toHex turns into 64 lower-case characters.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

PackResult<> activateAssets(const std::vector<PlacedAsset>& staged, const AIBundle& bundle,
                            const QString& root, const QUrl&)
{
    std::vector<PlacedAsset> swapped;
    for (const auto& [asset, item] : staged) {
        // The path is tested again although stageAssets did so, since the folders on disk may have
        // changed during the downloads.
        const auto target = validateInstallPath(asset.install, root);
        if (!target) {
            rollBack(swapped);
            return std::unexpected(target.error());
        }
        const QString parent = QFileInfo(*target).absolutePath();
        if (!QDir().mkpath(parent)) {
            rollBack(swapped);
            return std::unexpected(
                ModelInstallError::system(QStringLiteral("could not create the folder ") + parent));
        }
        if (auto swappedIn = swapIntoPlace(item, *target); !swappedIn) {
            rollBack(swapped);
            return swappedIn;
        }
        // Recorded only once the swap is complete, so rollBack never deletes a target that this
        // run did not replace.
        swapped.push_back({asset, *target});
    }
    // Written while the ".previous" copies still exist, so a receipt that cannot be written still
    // brings the old files back.
    if (auto receipt = writeReceipt(bundle, swapped, root); !receipt) {
        rollBack(swapped);
        return receipt;
    }
    writeModelSpaceMarker(bundle, root);
    // After this rollBack would have nothing to restore from, so the old copies go only when no
    // step that reports failure is left.
    for (const auto& [asset, target] : swapped)
        removeItem(target + QStringLiteral(".previous"));
    return {};
}

PackResult<> stageAssets(const AIBundle& bundle, const QString& root, ModelTransport& transport,
                         const PrepareHook& prepare, const ProgressSink& progress, const QUrl& catalogueURL)
{
    if (auto valid = validateBundle(bundle, catalogueURL); !valid)
        return valid;
    if (bundle.pack) {
        const HostPlatform host = hostPlatform();
        if (auto problem = bundle.pack->compatibilityProblem(bundle.feature, host.architecture, host.version))
            return std::unexpected(ModelInstallError::incompatible(*problem));
    }
    // All targets are tested before the first download, so a refused path costs no traffic and
    // leaves no staging folder.
    for (const AIBundleAsset& asset : bundle.assets)
        if (auto target = validateInstallPath(asset.install, root); !target)
            return std::unexpected(target.error());
    // Staging lives under "models" even when every asset installs under "tags", so that way is
    // tested with a made-up name.
    if (auto check = validateInstallPath(QStringLiteral("models/staging-check"), root); !check)
        return std::unexpected(check.error());
    const QString downloads = root + QLatin1Char('/') + QLatin1String(downloadsFolder);
    if (isSymbolicLink(downloads))
        return std::unexpected(
            ModelInstallError::invalidCatalogue(QStringLiteral("symlink in download staging directory")));
    // At least 1, so that a progress receiver can divide by the total.
    const std::int64_t total = std::max<std::int64_t>(1, bundle.totalBytes());
    // The process id directly after the bundle id is what isOwnStagingRest reads back; the UUID
    // keeps two runs of one process apart.
    const QString staging = downloads + QLatin1Char('/') + bundle.id + QLatin1Char('-') +
                            QString::number(::getpid()) + QLatin1Char('-') +
                            QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (!QDir().mkpath(staging))
        return std::unexpected(
            ModelInstallError::system(QStringLiteral("could not create the folder ") + staging));

    // Declared outside the lambda so that the cleanup below also sees the items prepared before a
    // failure.
    std::vector<PlacedAsset> staged;
    // The lambda catches every early return, so the staging folder is removed on success and
    // failure alike.
    const auto outcome = [&]() -> PackResult<> {
        std::vector<PlacedAsset> downloaded;
        std::int64_t received = 0;
        for (size_t n = 0; n < bundle.assets.size(); ++n) {
            const AIBundleAsset& asset = bundle.assets[n];
            const auto url = secureDownloadURL(asset.url, catalogueURL);
            if (!url)
                return std::unexpected(ModelInstallError::badURL(asset.url));
            const QString file = staging + QStringLiteral("/asset-") + QString::number(n);
            auto fetched = transport.download(
                *url, file,
                [&](std::int64_t got, std::int64_t) {
                    // Negative counts are taken as 0 and the sum is capped: with a total of 300,
                    // 200 received and 150 reported, the sink gets 300, not 350.
                    if (progress)
                        progress(std::min(total, received + std::max<std::int64_t>(0, got)), total);
                },
                asset.bytes);
            if (!fetched) {
                // The error is rebuilt so that it names the install path and the declared size.
                if (fetched.error().kind == ModelInstallError::Kind::oversizedAsset)
                    return std::unexpected(ModelInstallError::oversizedAsset(asset.install, asset.bytes));
                return fetched;
            }
            const QFileInfo info(file);
            // Only an oversized file is refused here; one that is too short fails the digest test
            // that follows.
            if (info.exists() && info.size() > asset.bytes)
                return std::unexpected(ModelInstallError::oversizedAsset(asset.install, asset.bytes));
            const auto digest = sha256OfFile(file);
            if (!digest || digest->compare(asset.sha256, Qt::CaseInsensitive) != 0) {
                // Hashed a second time to name the digest found in the error, or "unreadable" when
                // the file cannot be read.
                const auto again = sha256OfFile(file);
                return std::unexpected(ModelInstallError::hashMismatch(
                    asset.install, asset.sha256, again ? *again : QStringLiteral("unreadable")));
            }
            downloaded.push_back({asset, file});
            received = std::min(total, received + asset.bytes);
            if (progress)
                progress(received, total);
        }
        // Preparation starts only after every asset has passed its digest test.
        for (const auto& [asset, file] : downloaded) {
            auto item = prepare(file, asset);
            if (!item)
                return std::unexpected(item.error());
            staged.push_back({asset, *item});
        }
        return activateAssets(staged, bundle, root, catalogueURL);
    }();
    // The prepare hook may put a model package outside the staging folder, where removing that
    // folder would miss it. After a successful activation the item has already moved, and
    // removeItem accepts that.
    for (const auto& [asset, item] : staged)
        if (asset.kind == AssetKind::modelPackage && !item.startsWith(staging + QLatin1Char('/')))
            removeItem(item);
    removeItem(staging);
    // A failed first install leaves no empty folders behind (rmdir takes only empty ones).
    QDir(root).rmdir(QLatin1String(downloadsFolder));
    // Comes after the downloads folder, which lies inside "models" and would keep it from being
    // empty.
    QDir(root).rmdir(QStringLiteral("models"));
    return outcome;
}

PackResult<> recoverInterruptedInstall(const AIBundle& bundle, const QString& root, const QUrl& catalogueURL)
{
    if (auto valid = validateBundle(bundle, catalogueURL); !valid)
        return valid;
    for (const AIBundleAsset& asset : bundle.assets) {
        const auto target = validateInstallPath(asset.install, root);
        if (!target)
            return std::unexpected(target.error());
        const QString previous = *target + QStringLiteral(".previous");
        // An old copy under ".previous" means the activation did not finish, so whatever is at the
        // target gives way to it.
        if (itemExists(previous)) {
            if (itemExists(*target))
                removeItem(*target);
            if (!moveItem(previous, *target))
                return std::unexpected(ModelInstallError::installFailed(*target, systemText()));
        }
        const QString partial = *target + QStringLiteral(".partial");
        // A ".partial" item never reached its target, so it is dropped in either case.
        if (itemExists(partial))
            removeItem(partial);
    }
    const QDir downloads(root + QLatin1Char('/') + QLatin1String(downloadsFolder));
    if (!downloads.exists())
        return {};
    for (const QString& name :
         downloads.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (name != bundle.id && !name.startsWith(bundle.id + QLatin1Char('-')))
            continue;
        // For the id "clip", "clip-4242-9F3A" leaves "4242-9F3A"; the extra 1 skips the hyphen.
        const QString rest = name == bundle.id ? QString() : name.mid(bundle.id.size() + 1);
        if (!isOwnStagingRest(rest))
            removeItem(downloads.filePath(name));
    }
    return {};
}

PackResult<> removeBundle(const AIBundle& bundle, const QString& root, const QUrl& catalogueURL)
{
    if (auto valid = validateBundle(bundle, catalogueURL); !valid)
        return valid;
    // Every path is resolved before the first deletion, so a refused one leaves the whole pack
    // untouched.
    QStringList targets;
    for (const AIBundleAsset& asset : bundle.assets) {
        const auto target = validateInstallPath(asset.install, root);
        if (!target)
            return std::unexpected(target.error());
        targets << *target;
    }
    int removed = 0;
    for (const QString& target : targets) {
        if (!itemExists(target))
            continue;
        // Returns before the receipt is removed, so the removal can be repeated; targets already
        // gone are then skipped.
        if (!removeItem(target))
            return std::unexpected(ModelInstallError::installFailed(target, systemText()));
        ++removed;
    }
    if (installsVisionModel(bundle))
        QFile::remove(root + QLatin1Char('/') + QLatin1String(ModelSpace::markerPath));
    removeReceipt(bundle.id, root);
    // Reported only after the marker and receipt are cleared, so records left without files
    // disappear too.
    if (removed == 0)
        return std::unexpected(ModelInstallError::nothingToRemove(bundle.title));
    return {};
}

} // namespace brc
