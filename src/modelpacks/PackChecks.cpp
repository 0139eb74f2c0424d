/*
 * Decides whether a catalogue, its bundles and their install paths are acceptable, and whether a
 * pack suits this machine and program version. validateCatalogue runs validateBundle on each
 * bundle, which tests addresses, checksums, sizes and paths, and the first problem found ends the
 * check. Those tests work on text alone; validateInstallPath repeats the path rules and then looks
 * at the disk under a given root for symbolic links. Problems are returned as values with a
 * message. The one state carried between calls is the list of path keys that the caller passes to
 * checkInstallPathOverlap.
 */
#include "modelpacks/PackChecks.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <limits>
#include <sys/stat.h>

#ifndef BRC_VERSION
// Used when the build does not define a version; compatibilityProblem can only compare a dotted
// number of up to three parts.
#define BRC_VERSION "0.1.0"
#endif

namespace brc {

namespace {

bool isBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

// The support folder as a folder path with its symbolic links resolved; the part that does not
// exist yet is appended as written.
QString resolvedBase(const QString& root)
{
    QString existing = QDir::cleanPath(QDir(root).absolutePath());
    QStringList rest;
    // Climbs from the full path to the nearest folder that exists, prepending each missing name so
    // that their order is kept. The root is its own parent, which ends the loop.
    while (!QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            break;
        rest.prepend(QFileInfo(existing).fileName());
        existing = parent;
    }
    // Only an existing path can be resolved. If "/data" links to "/mnt/disk" and "new/sub" does
    // not exist yet, "/data/new/sub" becomes "/mnt/disk/new/sub".
    QString base = QFileInfo(existing).canonicalFilePath();
    if (base.isEmpty())
        base = existing;
    for (const QString& part : rest)
        base += QLatin1Char('/') + part;
    return QDir::cleanPath(base);
}

bool isSymbolicLink(const QString& path)
{
    struct stat info;
    // lstat examines the entry itself instead of its target. A path that does not exist is not a
    // link, so parts yet to be created pass.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

} // namespace

HostPlatform hostPlatform()
{
#if defined(__x86_64__)
    const QString architecture = QStringLiteral("x86_64");
#elif defined(__aarch64__)
    const QString architecture = QStringLiteral("arm64");
#else
    const QString architecture = QStringLiteral("unknown");
#endif
    QStringList parts = QStringLiteral(BRC_VERSION).split(QLatin1Char('.'));
    while (parts.size() < 3)
        parts.append(QStringLiteral("0"));
    return {architecture, parts.mid(0, 3).join(QLatin1Char('.'))};
}

// Each feature accepts one adapter, compared exactly. ModelSpace::tagAdapter relies on the "tags"
// entry, and installed markers are checked against its text, so changing that text makes them
// invalid.
std::optional<QString> expectedAdapter(const QString& feature)
{
    if (feature == QLatin1String("tags"))
        return QStringLiteral("mobilenetv2-embedding-v1");
    if (feature == QLatin1String("classify"))
        return QStringLiteral("nsfwjs-mobilenetv2-v1");
    if (feature == QLatin1String("faces"))
        return QStringLiteral("blazeface-faceres-v1");
    if (feature == QLatin1String("speech"))
        return QStringLiteral("pocketsphinx-en-us-v1");
    return std::nullopt;
}

// Missing parts count as zero, so "1.2" gives 1, 2, 0. Empty text, an empty part as in "1..2", a
// sign, a letter or a fourth part gives none.
std::optional<std::array<std::int64_t, 3>> parseVersionNumbers(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() > 3)
        return std::nullopt;
    std::array<std::int64_t, 3> numbers{0, 0, 0};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        if (part.isEmpty())
            return std::nullopt;
        std::int64_t value = 0;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
            const int digit = c.unicode() - '0';
            // Tests before multiplying, since signed overflow is undefined. At 922337203685477580
            // a final 7 still fits and gives the largest 64-bit value, while an 8 is refused.
            if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
                return std::nullopt;
            value = value * 10 + digit;
        }
        numbers[i] = value;
    }
    return numbers;
}

// Returns the text to show the user, or none when the pack fits. The tests run from the
// descriptor's format to its details, so a pack of another format is reported as such before its
// other fields are judged.
std::optional<QString> ModelPackDescriptor::compatibilityProblem(const QString& feature,
                                                                 const QString& architecture,
                                                                 const QString& programVersion) const
{
    if (version != 1)
        return QStringLiteral("This model pack needs a newer app.");
    const auto expected = expectedAdapter(feature);
    if (!expected || adapter != *expected)
        return QStringLiteral("This app does not support the pack\u2019s model adapter.");
    if (!architectures.contains(architecture))
        return QStringLiteral("This model pack does not support this computer\u2019s architecture.");
    // Whatever the field's name suggests, it is compared with the version of this program.
    const auto needed = parseVersionNumbers(minimumMacOS);
    const auto running = parseVersionNumbers(programVersion);
    if (!needed || !running)
        return QStringLiteral("The model pack has an invalid app version requirement.");
    // The first differing part decides, as a number: a running 1.10.0 satisfies a needed 1.9
    // because 10 exceeds 9. Equal versions fall through the loop and fit.
    for (int i = 0; i < 3; ++i) {
        if ((*running)[i] > (*needed)[i])
            return std::nullopt;
        if ((*running)[i] < (*needed)[i])
            return QStringLiteral("This model pack requires Brindlecast ") + minimumMacOS +
                   QStringLiteral(" or later.");
    }
    return std::nullopt;
}

std::optional<QUrl> secureDownloadURL(const QString& text, const QUrl& catalogueURL)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    // An address with a user name, password or fragment is refused for both schemes.
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.hasFragment())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return url.host().isEmpty() ? std::nullopt : std::optional<QUrl>(url);
    // File addresses are accepted only when the catalogue itself was read from a local file, so a
    // catalogue from the network cannot name files on this computer.
    if (scheme == QLatin1String("file") && catalogueURL.isLocalFile() && url.host().isEmpty() &&
        !url.hasQuery()) {
        const QString folder = QDir::cleanPath(QFileInfo(catalogueURL.toLocalFile()).absolutePath());
        const QString path = url.toLocalFile();
        // Split after decoding, so a ".." written with percent signs is found as well.
        if (path.split(QLatin1Char('/')).contains(QStringLiteral("..")))
            return std::nullopt;
        // The added slash keeps sibling folders out: with the catalogue in "/srv/cat",
        // "/srv/cat/a.bin" is accepted and "/srv/catalog/a.bin" is not.
        if (QDir::cleanPath(path).startsWith(folder + QLatin1Char('/')))
            return url;
    }
    return std::nullopt;
}

// Judges the relative path by its text, without touching the disk. At least two parts are
// required, which also guarantees that the second part read further down exists.
PackResult<> reservedInstallPathProblem(const QString& install)
{
    auto fail = [&](const char* reason) {
        return std::unexpected(ModelInstallError::invalidCatalogue(QLatin1String(reason) + install));
    };
    const QStringList parts = install.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    if (parts.size() < 2)
        return fail("unsafe model install path: ");
    if (parts[0] != QLatin1String("models") && parts[0] != QLatin1String("tags"))
        return fail("unsafe model install path: ");
    // Empty parts cover a leading, trailing or doubled slash; "." and ".." would let one location
    // be written in several ways or lead out of the folder.
    for (const QString& part : parts)
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return fail("unsafe model install path: ");
    if (install.contains(QLatin1Char('\\')))
        return fail("unsafe model install path: ");
    for (const QChar c : install)
        if (c.unicode() < 0x20)
            return fail("unsafe model install path: ");
    // Reserved names are matched in lower case, because on a file system that ignores case
    // "tags/Installed.Digest" would be the marker itself.
    const QString lower = install.toLower();
    if (lower.startsWith(QLatin1String("models/downloads/")))
        return fail("unsafe model install path: ");
    if (lower == QLatin1String("models/downloads"))
        return fail("reserved model install path: ");
    const QStringList lowerParts = lower.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    // Each part is tested, not just the last, so "models/a.partial/b" is refused too.
    for (const QString& part : lowerParts)
        if (part.endsWith(QLatin1String(".partial")))
            return fail("reserved staging name in model install path: ");
    for (const QString& part : lowerParts)
        if (part.endsWith(QLatin1String(".previous")))
            return fail("reserved transaction name in model install path: ");
    // Only the first two parts are compared, so paths beneath a reserved name, such as
    // "models/packs/x", are refused along with it.
    const QString first = lowerParts[0], second = lowerParts[1];
    if (first == QLatin1String("models") && second == QLatin1String("receipts"))
        return fail("reserved transaction name in model install path: ");
    if (first == QLatin1String("models") && second == QLatin1String("selected.json"))
        return fail("reserved model-choice name in model install path: ");
    if (first == QLatin1String("tags") && second == QLatin1String("installed.digest"))
        return fail("reserved space-identity name in model install path: ");
    if (first == QLatin1String("models") && second == QLatin1String("packs"))
        return fail("reserved kept-version path: ");
    return {};
}

// The caller owns the list and so sets the scope of the comparison. A path is added only when it
// passes.
PackResult<> checkInstallPathOverlap(const QString& install, QStringList& seenKeys)
{
    // Composed form and lower case make names that some file systems treat as the same compare
    // equal.
    const QString key = install.normalized(QString::NormalizationForm_C).toLower();
    for (const QString& seen : seenKeys) {
        // One path may not equal or contain another: "models/a" clashes with "models/a/b" but not
        // with "models/ab", thanks to the slash.
        if (seen == key || seen.startsWith(key + QLatin1Char('/')) || key.startsWith(seen + QLatin1Char('/')))
            return std::unexpected(ModelInstallError::invalidCatalogue(
                QStringLiteral("overlapping model install paths: ") + install));
    }
    seenKeys.append(key);
    return {};
}

PackResult<QString> validateInstallPath(const QString& install, const QString& root)
{
    if (auto problem = reservedInstallPathProblem(install); !problem)
        return std::unexpected(problem.error());
    // Links in the root are resolved first and thereby allowed; the walk below refuses links only
    // in the parts that the catalogue chose.
    const QString base = resolvedBase(root);
    const QString candidate = QDir::cleanPath(base + QLatin1Char('/') + install);
    QString walked = base;
    for (const QString& part : install.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        walked += QLatin1Char('/') + part;
        if (isSymbolicLink(walked))
            return std::unexpected(ModelInstallError::invalidCatalogue(
                QStringLiteral("symlink in model install path: ") + install));
    }
    if (!candidate.startsWith(base + QLatin1Char('/')))
        return std::unexpected(ModelInstallError::invalidCatalogue(
            QStringLiteral("model install path leaves support directory")));
    return candidate;
}

PackResult<> validateBundle(const AIBundle& bundle, const QUrl& catalogueURL)
{
    const auto badId = [] {
        return std::unexpected(
            ModelInstallError::invalidCatalogue(QStringLiteral("invalid bundle ID or empty asset list")));
    };
    // The ID is limited to 1 to 100 ASCII letters, digits, underscores and hyphens, so it contains
    // no separators or dots.
    if (bundle.id.isEmpty() || bundle.id.size() > 100)
        return badId();
    for (const QChar c : bundle.id) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                        u == '_' || u == '-';
        if (!ok)
            return badId();
    }
    if (bundle.assets.empty())
        return badId();

    QStringList keys;
    std::int64_t total = 0;
    for (const AIBundleAsset& asset : bundle.assets) {
        if (!secureDownloadURL(asset.url, catalogueURL))
            return std::unexpected(ModelInstallError::badURL(asset.url));
        // Capital hexadecimal digits are accepted here, unlike in the installed marker, so a later
        // comparison has to ignore case.
        bool hex = asset.sha256.size() == 64;
        for (const QChar c : asset.sha256)
            hex = hex && ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                          (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                          (c >= QLatin1Char('A') && c <= QLatin1Char('F')));
        if (!hex || asset.bytes < 1)
            return std::unexpected(ModelInstallError::invalidCatalogue(
                QStringLiteral("invalid checksum or size: ") + asset.install));
        // Subtracting keeps the test itself from overflowing: the total is never negative, as each
        // size added is at least 1.
        if (asset.bytes > std::numeric_limits<std::int64_t>::max() - total)
            return std::unexpected(
                ModelInstallError::invalidCatalogue(QStringLiteral("asset sizes overflow")));
        total += asset.bytes;
        if (auto problem = reservedInstallPathProblem(asset.install); !problem)
            return problem;
        if (auto problem = checkInstallPathOverlap(asset.install, keys); !problem)
            return problem;
    }
    if (!bundle.pack)
        return {};
    const ModelPackDescriptor& pack = *bundle.pack;
    // A repeated architecture shrinks the set: two entries of "x86_64" give a set of 1 against a
    // list of 2, and the pack is refused.
    const bool unique = QSet<QString>(pack.architectures.begin(), pack.architectures.end()).size() ==
                        pack.architectures.size();
    if (isBlank(pack.modelID) || isBlank(pack.revision) || pack.adapter.isEmpty() || pack.license.isEmpty() ||
        pack.architectures.isEmpty() || !unique || !parseVersionNumbers(pack.minimumMacOS) ||
        !secureDownloadURL(pack.sourceURL))
        return std::unexpected(ModelInstallError::invalidCatalogue(
            QStringLiteral("incomplete model pack metadata: ") + bundle.id));
    return {};
}

PackResult<> validateCatalogue(std::int64_t version, const std::vector<AIBundle>& bundles,
                               const QUrl& catalogueURL)
{
    // Version 1 is the only one accepted. Higher numbers get their own error, so a catalogue that
    // is too new can be told from a malformed one.
    if (version > 1)
        return std::unexpected(ModelInstallError::tooNew(version));
    if (version < 1)
        return std::unexpected(
            ModelInstallError::invalidCatalogue(QStringLiteral("unsupported catalog version")));
    // This list spans the bundles, while validateBundle starts an empty one for each. Without it,
    // two bundles could claim the same path unnoticed.
    QStringList keys;
    QSet<QString> ids;
    for (const AIBundle& bundle : bundles) {
        if (ids.contains(bundle.id))
            return std::unexpected(
                ModelInstallError::invalidCatalogue(QStringLiteral("duplicate bundle ID: ") + bundle.id));
        ids.insert(bundle.id);
        if (auto problem = validateBundle(bundle, catalogueURL); !problem)
            return problem;
        for (const AIBundleAsset& asset : bundle.assets)
            if (auto problem = checkInstallPathOverlap(asset.install, keys); !problem)
                return problem;
    }
    return {};
}

} // namespace brc
