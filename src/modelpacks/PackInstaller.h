#pragma once
// The pipeline that turns a catalogue entry into installed files under the support folder, or
// takes them away again, without ever leaving a half-installed pack: every asset is downloaded
// into a private staging folder, tested against its declared size and SHA-256, prepared, then all
// are swapped into place through "<target>.partial" and "<target>.previous" side names, so that a
// failure puts the old files back. The receipt and the model-space marker come last. Runs on
// worker threads only; the model downloader runs one pack operation at a time.

#include "modelpacks/AIBundle.h"
#include "modelpacks/InstalledReceipt.h"
#include "modelpacks/ModelTransport.h"

#include <functional>

namespace brc {

// Turns a downloaded file into the item to install (prepareAsset by default).
using PrepareHook = std::function<PackResult<QString>(const QString& downloaded, const AIBundleAsset& asset)>;
// (received, total) for the whole pack; any thread.
using ProgressSink = std::function<void(std::int64_t received, std::int64_t total)>;

inline constexpr auto downloadsFolder = "models/downloads";

// Installs the bundle: checks, downloads, tests, prepares and activates its assets; on success its
// assets, receipt and (for the image embedder) model-space marker are in place.
PackResult<> stageAssets(const AIBundle& bundle, const QString& root, ModelTransport& transport,
                         const PrepareHook& prepare, const ProgressSink& progress,
                         const QUrl& catalogueURL = {});

// Puts the staged items in place and writes the receipt and marker, or restores the old files.
PackResult<> activateAssets(const std::vector<PlacedAsset>& staged, const AIBundle& bundle,
                            const QString& root, const QUrl& catalogueURL = {});

// Repairs the side names an interrupted activation left (the old copy always wins) and deletes
// stale staging folders of the bundle (those of other processes).
PackResult<> recoverInterruptedInstall(const AIBundle& bundle, const QString& root,
                                       const QUrl& catalogueURL = {});

// Deletes the bundle's installed assets, its receipt and, for the image embedder, the marker.
PackResult<> removeBundle(const AIBundle& bundle, const QString& root, const QUrl& catalogueURL = {});

// SHA-256 of the file's bytes as 64 lower-case hexadecimal characters.
PackResult<QString> sha256OfFile(const QString& path);

// Deletes a file, or a folder with everything in it (links are removed, never followed).
bool removeItem(const QString& path);
// Whether anything (a file, a folder, a link) is at the path.
bool itemExists(const QString& path);

} // namespace brc
