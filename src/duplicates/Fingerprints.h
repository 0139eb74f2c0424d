#pragma once
// How a video file is recognised as a copy of another without reading it whole: the quick
// fingerprint (SHA-256 of the size text and the first and last 64 KiB), the full hash, whether a
// fingerprint record still describes its file, and which file a path really names. Plain
// functions that any thread may call; they read files and never write.

#include "library/PrintEntry.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace brc {

// The bytes read from each end of a file for its quick fingerprint.
constexpr std::int64_t quickFingerprintSpan = 65536;

// The quick fingerprint of the file at a full path, for the size read from its attributes; none
// when the file cannot be opened or a read or seek fails.
std::optional<QString> quickFingerprint(const QString& path, std::int64_t size);

// Memory that file pieces are read into, kept from call to call by a caller that makes many: fresh
// memory for each call would cost a page fault for every 4 KiB read into it, more than hashing
// those bytes. One thread uses it at a time.
class ReadSpace {
public:
    // At least `bytes` bytes; what they held before is not kept.
    char* take(size_t bytes);

private:
    std::unique_ptr<char[]> m_bytes;
    size_t m_size = 0;
};

// The quick fingerprints of files recorded with one size, in order, each as quickFingerprint gives
// it; files whose ends hold the same bytes are hashed once. Give a few at a time: the ends of all
// are held in memory (in `space`, or in memory kept by the calling thread when none is given).
std::vector<std::optional<QString>> quickFingerprints(const QStringList& paths, std::int64_t size,
                                                      ReadSpace* space = nullptr);

// The SHA-256 of the whole file, read in large sequential pieces; none when the file cannot be
// opened, a read fails before its end, or `stop` is raised meanwhile.
std::optional<QString> fullFileHash(const QString& path, const std::atomic<bool>* stop = nullptr);

// What reading one file end to end for its full hash came to.
struct FullHash {
    bool opened = false;         // false: the file could not be opened
    std::optional<QString> hash; // the SHA-256; none when a read failed or `stop` was raised
};

// The full hashes of files expected to hold the same bytes (the copies of one duplicate set), each
// the SHA-256 its file alone gives. The files are read side by side and bytes they share are hashed
// once, so a set of byte copies costs one hash and a comparison; files part where their bytes do.
// Every file is held open until the end, with one piece of each in memory (in `space`, or in memory
// kept by the calling thread when none is given): give a few at a time.
std::vector<FullHash> fullFileHashes(const QStringList& paths, const std::atomic<bool>* stop = nullptr,
                                     ReadSpace* space = nullptr);

// What reading files of one size side by side gave one of them.
struct PrintAndHash {
    std::optional<QString> print; // as quickFingerprint gives it
    std::optional<QString> full;  // as fullFileHashes gives it, when another file held the same bytes
};

// The quick fingerprints of files recorded with one size and, for those whose bytes another of
// them holds to the end, their full hashes, reading each byte once: the files are read side by
// side and bytes they share are hashed once; a file that no other agrees with any more is read no
// further than its fingerprint's last 64 KiB. Nothing at all when `stop` is raised meanwhile.
// Every file is held open until the end, with one piece of each in memory: give a few at a time.
std::vector<PrintAndHash> printsAndHashes(const QStringList& paths, std::int64_t size,
                                          const std::atomic<bool>* stop = nullptr,
                                          ReadSpace* space = nullptr);

// Files of one size for printsAndHashes, with a number that tells them apart.
struct SizeBatch {
    int id = 0;
    QStringList paths;
    std::int64_t size = 0;
};

// How many batches printsAndHashesInTurn reads at a time.
constexpr int batchesInTurn = 3;

// printsAndHashes for batch after batch, read batchesInTurn at a time by the calling thread so
// that their digests are computed side by side (see Sha256.h): `next` gives the next batch or none
// when there are no more, and `done` receives each batch's id and results as it ends. When `stop`
// is raised, returns without the results of the batches being read. `spaces` are batchesInTurn
// spaces, each for the pieces of one batch.
void printsAndHashesInTurn(const std::function<std::optional<SizeBatch>()>& next,
                           const std::function<void(int, std::vector<PrintAndHash>)>& done,
                           const std::atomic<bool>* stop, ReadSpace* spaces);

// Closes a read handle, ignoring what closing reports.
void closeQuietly(int fd);

// What the file system says of a file: its size, modification time and identity.
struct FileFacts {
    std::int64_t size = 0;
    double mtime = 0; // seconds since 1970
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool sameFile(const FileFacts& other) const { return device == other.device && inode == other.inode; }
};

// The facts of the file a path names (links followed); none when it cannot be read or is not a
// regular file.
std::optional<FileFacts> fileFacts(const QString& path);

// Whether the record still describes the file at the path: a fingerprint, the same size and a
// modification time less than a second away.
bool isCurrent(const PrintEntry& entry, const QString& path);

// The keys whose size occurs at least twice among the map's values, in code-point order.
QStringList pathsSharingSize(const QHash<QString, std::int64_t>& sizes);

} // namespace brc
