#pragma once
// Turning a downloaded asset into the item to install. A model package arrives as a zip archive
// holding one folder; it is unpacked in process with libarchive under a watchdog that stops an
// archive expanding far beyond its own size, filling the disk or taking too long, and the folder
// is then checked by loading its model once (see ModelCompiler.h).

#include "modelpacks/AIBundle.h"
#include "modelpacks/ModelInstallError.h"

#include <chrono>

namespace brc {

inline constexpr std::int64_t unpackCeiling = 4'000'000'000;
inline constexpr std::chrono::milliseconds unpackTimeLimit = std::chrono::seconds(600);

// An archive entry's name made relative and checked: none for an absolute path, a backslash, a
// ".." component or a name of nothing but "." and "/"; "." components and repeated "/" are left
// out.
std::optional<QString> safeEntryName(const QString& raw);

// 4,000,000,000 bytes, or 8 times the archive's size when that is smaller.
std::int64_t unpackLimit(std::int64_t archiveBytes);

// The default preparation of a downloaded asset: a plain file as it is, a model package unpacked
// and checked. Returns where the item to install lies.
PackResult<QString> prepareAsset(const QString& downloaded, const AIBundleAsset& asset);

// Unpacks the archive into a new folder "unwrapped-<UUID>" beside it and returns the one item it
// held (names beginning with "." are ignored). A folder is returned as it is.
PackResult<QString> unwrapArchive(const QString& archive,
                                  std::chrono::milliseconds timeLimit = unpackTimeLimit);

// Extracts a zip archive into `destination`, refusing absolute names, "..", links and special
// files. Stops when the bytes written pass the smaller of `limit` and `capacity`, or when the
// time limit passes.
PackResult<> extractArchive(const QString& archive, const QString& destination, std::int64_t limit,
                            std::int64_t capacity, std::chrono::milliseconds timeLimit = unpackTimeLimit);

} // namespace brc
