#pragma once
// Every value of a downloaded catalogue is checked before it is trusted: the catalogue as a
// whole, each entry, its download addresses, checksums, sizes and install paths, and whether a
// pack's model can run with this program. All checks but validateInstallPath look at text only.

#include "modelpacks/AIBundle.h"
#include "modelpacks/ModelInstallError.h"

#include <QUrl>
#include <array>

namespace brc {

// The processor architecture this program is built for and this program's version as
// major.minor.patch: what a pack descriptor's "architectures" and "minimumMacOS" are held against.
struct HostPlatform {
    QString architecture;
    QString version;
};
HostPlatform hostPlatform();

// The adapter a pack of the feature (raw text) must name, or none for a text that is no feature.
std::optional<QString> expectedAdapter(const QString& feature);

// "14" → {14, 0, 0}; one to three dotted runs of ASCII digits, each fitting int64; else none.
std::optional<std::array<std::int64_t, 3>> parseVersionNumbers(const QString& text);

// The catalogue's version and entries: version 1, unique ids, every entry valid, no two install
// paths of the whole catalogue the same or nested. `catalogueURL` is where the catalogue was read
// from (see secureDownloadURL).
PackResult<> validateCatalogue(std::int64_t version, const std::vector<AIBundle>& bundles,
                               const QUrl& catalogueURL = {});

// One entry: its id, its assets (address, checksum, size, install path) and its descriptor.
PackResult<> validateBundle(const AIBundle& bundle, const QUrl& catalogueURL = {});

// Whether the install path is one a catalogue may use: under "models/" or "tags/", no empty,
// "." or ".." component, no backslash or control character, none of the program's own names.
PackResult<> reservedInstallPathProblem(const QString& install);

// Fails when the path is one of `seenKeys` or nested with one (compared composed and
// lower-cased); otherwise adds its key.
PackResult<> checkInstallPathOverlap(const QString& install, QStringList& seenKeys);

// Where the install path lives under the support folder: refused when a symbolic link lies on
// the way or the path leaves the folder. The support folder itself may be reached through links.
PackResult<QString> validateInstallPath(const QString& install, const QString& root);

// The address of a download when it is acceptable: https with a host and without user, password
// or fragment. A catalogue read from a file:// address may also name file:// assets inside its
// own folder (a local build of the packs).
std::optional<QUrl> secureDownloadURL(const QString& text, const QUrl& catalogueURL = {});

} // namespace brc
