#include "DuplicateScan.h"

#include "Fingerprints.h"
#include "library/DuplicateGroups.h"
#include "library/Support.h"
#include "library/TextOrder.h"
#include "library/VolumeMap.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QScopeGuard>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace brc {

namespace {

double now()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

QString grouped(int count)
{
    return QLocale().toString(count);
}

// How many files are fingerprinted or verified together at most: files of one size, or the copies
// of one set; each holds a piece of its file in memory.
constexpr qsizetype readTogether = 8;

bool stopRaised(const ScanRun& run)
{
    return run.stop && run.stop->load(std::memory_order_relaxed);
}

bool isVideoName(const char* name, size_t length)
{
    const char* dot = static_cast<const char*>(memrchr(name, '.', length));
    if (!dot || dot == name)
        return false;
    return videoExtensions().contains(
        QString::fromUtf8(dot + 1, qsizetype(name + length - dot - 1)).toLower());
}

// A listed video file: its key, and the facts read while listing.
struct Listed {
    QString key;
    std::int64_t size = 0;
    double mtime = 0;
};

struct Identity {
    std::uint64_t device;
    std::uint64_t inode;
    bool operator==(const Identity&) const = default;
};
size_t qHash(const Identity& id, size_t seed = 0)
{
    return qHashMulti(seed, id.device, id.inode);
}

// Walks the folder at `path` and all below it; see walkVideoFiles. Only this folder is held open,
// while its entries are read and its files looked up, so that a deep tree holds no more; the
// folders below are then walked in their turn, in the order the folder gave them. False when
// stopped.
template <class Stopped, class Found>
bool walkFolder(const QByteArray& path, bool isRoot, std::vector<Identity>& ancestors, const Stopped& stopped,
                const Found& found)
{
    struct Entry {
        QByteArray path;
        bool isFolder = false;
        struct stat info {};
    };
    std::vector<Entry> entries;
    {
        // The folder to scan is followed when it is a link; no folder below it is.
        const int fd =
            ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (isRoot ? 0 : O_NOFOLLOW));
        if (fd < 0)
            return true;
        struct stat own {};
        if (::fstat(fd, &own) != 0 ||
            std::find(ancestors.begin(), ancestors.end(),
                      Identity{std::uint64_t(own.st_dev), std::uint64_t(own.st_ino)}) != ancestors.end()) {
            // A folder that is one of its own ancestors (a bind mount inside itself) is not
            // entered again.
            ::close(fd);
            return true;
        }
        ancestors.push_back({std::uint64_t(own.st_dev), std::uint64_t(own.st_ino)});
        DIR* const folder = ::fdopendir(fd);
        if (!folder) {
            ::close(fd);
            ancestors.pop_back();
            return true;
        }
        const auto closer = qScopeGuard([folder] { ::closedir(folder); });
        // A path given with a closing "/" gets no second one.
        const QByteArray parent = path.endsWith('/') ? path.chopped(1) : path;
        auto below = [&parent](const char* name, size_t length) {
            QByteArray child;
            child.reserve(parent.size() + 1 + qsizetype(length));
            return child.append(parent).append('/').append(name, qsizetype(length));
        };
        while (const dirent* entry = ::readdir(folder)) {
            if (stopped())
                return false;
            const char* const name = entry->d_name;
            if (name[0] == '.') // the folder itself, its parent, and hidden entries with all they hold
                continue;
            const size_t length = std::strlen(name);
            struct stat info {};
            bool known = false;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                known = true;
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            if (type == DT_REG && isVideoName(name, length)) {
                if ((known || ::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0) && S_ISREG(info.st_mode))
                    entries.push_back({below(name, length), false, info});
            } else if (type == DT_DIR) {
                entries.push_back({below(name, length), true, {}});
            }
        }
    }
    for (const Entry& entry : entries) {
        if (!entry.isFolder)
            found(entry.path, entry.info);
        else if (!walkFolder(entry.path, false, ancestors, stopped, found))
            return false;
    }
    ancestors.pop_back();
    return true;
}

// Walks the tree under `root` depth first, each folder's entries in the order the folder gives
// them, as fts walks physically: links are not followed but for the root itself, entries whose
// names begin with "." are passed over with all they hold, and a folder that is one of its own
// ancestors is not entered. Calls `found(path, info)` for each regular file with a video name,
// `info` as lstat gives it. Files are looked up by their names in their open folder rather than
// by their whole paths: resolving whole paths was most of a walk's time. False when `stopped()`
// came true.
template <class Stopped, class Found>
bool walkVideoFiles(const QByteArray& root, const Stopped& stopped, const Found& found)
{
    struct stat info {};
    if (::stat(root.constData(), &info) != 0)
        return true;
    if (S_ISREG(info.st_mode)) {
        if (isVideoName(root.constData(), size_t(root.size())))
            found(root, info);
        return true;
    }
    if (!S_ISDIR(info.st_mode))
        return true;
    std::vector<Identity> ancestors;
    return walkFolder(root, true, ancestors, stopped, found);
}

// Bytes to read for each thread that helps: a thread costs its start, its memory and, on a
// computer with idle cores, more processor time for the same work; in a warm scan of 2 GB with
// 5,000 files, fingerprints alone (about 110 MB read) took no less time with three or four
// threads than with two, and more processor time.
constexpr std::int64_t bytesPerThread = std::int64_t(64) << 20;

// How many threads read `bytes` in all: one for every bytesPerThread, at most `parallel`.
int threadsFor(std::int64_t bytes, int parallel)
{
    return int(std::clamp<std::int64_t>(bytes / bytesPerThread + 1, 1, std::max(parallel, 1)));
}

// Runs `work(spaces)` on `threads` threads, the calling thread one of them, each with
// batchesInTurn read spaces of `spaces` of its own, kept from one call to the next.
template <class Work> void onThreads(int threads, std::vector<ReadSpace>& spaces, Work work)
{
    threads = std::clamp(threads, 1, 16);
    const size_t each = size_t(batchesInTurn);
    if (spaces.size() < each * size_t(threads))
        spaces.resize(each * size_t(threads));
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(work, spaces.data() + each * size_t(t));
    work(spaces.data());
    for (std::thread& thread : pool)
        thread.join();
}

// Runs `work(i, space)` for i in [0, count) on up to `threads` threads; each thread takes the next
// index until the list is done or the run is stopped, and reads into its own space of `spaces`,
// kept from one call to the next.
template <class Work>
void forEachInParallel(int count, int threads, std::vector<ReadSpace>& spaces, const ScanRun& run, Work work)
{
    std::atomic<int> next{0};
    onThreads(std::min(threads, count), spaces, [&](ReadSpace* own) {
        ReadSpace& space = own[0];
        for (;;) {
            if (stopRaised(run))
                return;
            const int i = next.fetch_add(1);
            if (i >= count)
                return;
            work(i, space);
        }
    });
}

} // namespace

namespace scanStatus {
QString listed(int count)
{
    return QStringLiteral("Listed %1 videos…").arg(grouped(count));
}
QString shareASize(int shared, int listed)
{
    return QStringLiteral("%1 of %2 share a size — fingerprinting…").arg(grouped(shared), grouped(listed));
}
QString fingerprinting(int index, int shared)
{
    return QStringLiteral("Fingerprinting %1 of %2…").arg(grouped(index), grouped(shared));
}
QString verifying(int done, int total)
{
    return QStringLiteral("Verifying %1 of %2…").arg(grouped(done), grouped(total));
}
} // namespace scanStatus

int scanThreads()
{
    return std::clamp(QThread::idealThreadCount(), 2, 3);
}

ScanOutcome runScan(ScanRun run)
{
    ScanOutcome outcome;
    // The texts are made only when someone reads them.
    auto report = [&](auto text) {
        if (run.report)
            run.report(text());
    };

    // Listing: each file once, in the order walked; a second path to a file listed already is an
    // alias.
    std::vector<Listed> files;
    QHash<Identity, qsizetype> fileOf; // index in files
    QSet<QString> aliases;             // second paths of a file listed already under another key
    for (const QString& folder : std::as_const(run.folders)) {
        const bool walked = walkVideoFiles(
            QFile::encodeName(folder), [&] { return stopRaised(run); },
            [&](const QByteArray& walkedPath, const struct stat& info) {
                const QString path = QFile::decodeName(walkedPath);
                QString key = videoKey(path);
                const Identity id{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)};
                const auto known = fileOf.constFind(id);
                if (known != fileOf.cend()) {
                    // Another way to a file listed already (a link to its folder, a folder scanned
                    // twice) is neither a copy nor another video to count.
                    if (files[size_t(*known)].key != key)
                        aliases.insert(key);
                    return;
                }
                ++outcome.listed;
                fileOf.insert(id, qsizetype(files.size()));
                files.push_back(Listed{std::move(key), std::int64_t(info.st_size),
                                       double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9});
                if (outcome.listed % 200 == 0)
                    report([&] { return scanStatus::listed(outcome.listed); });
            });
        if (!walked) {
            outcome.table = std::move(run.table);
            outcome.stopped = true;
            return outcome;
        }
    }
    // The files whose size another listed file shares, in code-point order of their keys.
    std::vector<qsizetype> shared;
    {
        std::vector<qsizetype> bySize(files.size());
        for (size_t i = 0; i < files.size(); ++i)
            bySize[i] = qsizetype(i);
        std::stable_sort(bySize.begin(), bySize.end(), [&](qsizetype a, qsizetype b) {
            return files[size_t(a)].size < files[size_t(b)].size;
        });
        for (size_t from = 0; from < bySize.size();) {
            size_t to = from + 1;
            while (to < bySize.size() && files[size_t(bySize[to])].size == files[size_t(bySize[from])].size)
                ++to;
            if (to - from > 1)
                shared.insert(shared.end(), bySize.begin() + qsizetype(from), bySize.begin() + qsizetype(to));
            from = to;
        }
        std::sort(shared.begin(), shared.end(), [&](qsizetype a, qsizetype b) {
            return codePointLess(files[size_t(a)].key, files[size_t(b)].key);
        });
    }
    report([&] { return scanStatus::shareASize(int(shared.size()), outcome.listed); });

    // Fingerprinting, several files at a time. Files of one size go together, so that those whose
    // ends agree are hashed once.
    const int sharedCount = int(shared.size());
    std::vector<std::vector<int>> batches;
    std::int64_t endBytes = 0;
    {
        QHash<std::int64_t, size_t> filling; // a size's batch that still takes files
        for (int i = 0; i < sharedCount; ++i) {
            const std::int64_t size = files[size_t(shared[size_t(i)])].size;
            endBytes += run.verify ? size : std::min(size, 2 * quickFingerprintSpan);
            const auto it = filling.constFind(size);
            if (it == filling.cend() || batches[*it].size() >= size_t(readTogether)) {
                filling.insert(size, batches.size());
                batches.emplace_back();
            }
            batches[filling.value(size)].push_back(i);
        }
    }
    std::vector<ReadSpace> spaces;
    std::vector<std::optional<PrintEntry>> taken(size_t(shared.size()));
    // With verification, the files of one size are read whole side by side while fingerprinting,
    // so that the copies' bytes are read once: those alike to their ends have their full hashes
    // here.
    std::vector<std::optional<QString>> fullTaken(size_t(shared.size()));
    std::atomic<int> counted{0};
    // The files of each batch whose records are not current, as indices into `shared`.
    std::vector<std::vector<int>> dueOf(batches.size());
    auto duePaths = [&](int b) {
        QStringList paths;
        for (const int i : batches[size_t(b)]) {
            const Listed& file = files[size_t(shared[size_t(i)])];
            const auto old = run.table.constFind(file.key);
            const bool current = old != run.table.cend() && !old->fp.isEmpty() && old->size == file.size &&
                                 std::abs(old->mtime - file.mtime) < 1.0;
            if (!current) {
                dueOf[size_t(b)].push_back(i);
                paths.append(pathFromVideoKey(file.key));
            }
        }
        return paths;
    };
    auto sizeOf = [&](int b) { return files[size_t(shared[size_t(batches[size_t(b)].front())])].size; };
    auto taking = [&](int b, const std::vector<std::optional<QString>>& prints) {
        const std::vector<int>& due = dueOf[size_t(b)];
        for (size_t d = 0; d < due.size(); ++d)
            if (prints[d]) {
                const Listed& file = files[size_t(shared[size_t(due[d])])];
                taken[size_t(due[d])] = PrintEntry{file.size, file.mtime, *prints[d], std::nullopt, now()};
            }
        for (size_t n = 0; n < batches[size_t(b)].size(); ++n) {
            const int done = counted.fetch_add(1) + 1;
            if (done % 25 == 0)
                report([&] { return scanStatus::fingerprinting(done, sharedCount); });
        }
    };
    const int threads = std::min(threadsFor(endBytes, run.parallel), int(batches.size()));
    if (run.verify) {
        // Each thread reads several batches at a time, so that their digests are computed side by
        // side.
        std::atomic<int> next{0};
        onThreads(threads, spaces, [&](ReadSpace* own) {
            printsAndHashesInTurn(
                [&]() -> std::optional<SizeBatch> {
                    if (stopRaised(run))
                        return std::nullopt;
                    const int b = next.fetch_add(1);
                    if (b >= int(batches.size()))
                        return std::nullopt;
                    QStringList paths = duePaths(b);
                    return SizeBatch{b, std::move(paths), sizeOf(b)};
                },
                [&](int b, std::vector<PrintAndHash> both) {
                    std::vector<std::optional<QString>> prints(both.size());
                    for (size_t d = 0; d < both.size(); ++d) {
                        prints[d] = std::move(both[d].print);
                        fullTaken[size_t(dueOf[size_t(b)][d])] = std::move(both[d].full);
                    }
                    taking(b, prints);
                },
                run.stop, own);
        });
    } else {
        forEachInParallel(int(batches.size()), threads, spaces, run, [&](int b, ReadSpace& space) {
            taking(b, quickFingerprints(duePaths(b), sizeOf(b), &space));
        });
    }
    QHash<QString, QString> fullOf; // the full hashes taken while fingerprinting
    for (int i = 0; i < sharedCount; ++i)
        if (taken[size_t(i)]) {
            run.table.insert(files[size_t(shared[size_t(i)])].key, *taken[size_t(i)]);
            if (fullTaken[size_t(i)])
                fullOf.insert(files[size_t(shared[size_t(i)])].key, *fullTaken[size_t(i)]);
        }
    for (const QString& alias : std::as_const(aliases))
        run.table.remove(alias);
    if (stopRaised(run)) {
        outcome.table = std::move(run.table);
        outcome.stopped = true;
        return outcome;
    }

    // Pruning: a listed video whose size no other listed video has cannot be a copy.
    std::vector<bool> isShared(files.size(), false);
    QSet<QString> sharedKeys;
    sharedKeys.reserve(sharedCount);
    for (const qsizetype i : shared) {
        isShared[size_t(i)] = true;
        sharedKeys.insert(files[size_t(i)].key);
    }
    if (!run.table.isEmpty())
        for (size_t i = 0; i < files.size(); ++i)
            if (!isShared[i])
                run.table.remove(files[i].key);

    // Verification. The copies of a set are hashed together, a few at a time, so that bytes they
    // share are hashed once.
    if (run.verify) {
        std::vector<QStringList> batches;
        int total = 0;
        int verified = 0;
        std::int64_t wholeBytes = 0;
        // A set counts when one of its copies was listed; a listed copy left in the index shares
        // its size. The sets are those of the fingerprints alone: a copy hashed while
        // fingerprinting is in one with the copy alike to its end, and is not read again.
        for (const QStringList& group : duplicateGroups(run.table, false)) {
            if (std::none_of(group.begin(), group.end(),
                             [&](const QString& key) { return sharedKeys.contains(key); }))
                continue;
            total += int(group.size());
            QStringList toVerify;
            for (const QString& key : group) {
                const auto it = run.table.constFind(key);
                if (it == run.table.cend() || it->full || fullOf.contains(key)) {
                    ++verified;
                } else {
                    toVerify.append(key);
                    wholeBytes += it->size;
                }
            }
            for (qsizetype from = 0; from < toVerify.size(); from += readTogether)
                batches.push_back(toVerify.mid(from, readTogether));
        }
        std::vector<std::vector<FullHash>> hashes(batches.size());
        std::atomic<int> done{verified};
        forEachInParallel(
            int(batches.size()), threadsFor(wholeBytes, run.parallel), spaces, run,
            [&](int b, ReadSpace& space) {
                const QStringList& keys = batches[size_t(b)];
                QStringList paths;
                for (const QString& key : keys)
                    paths.append(pathFromVideoKey(key));
                hashes[size_t(b)] = fullFileHashes(paths, run.stop, &space);
                if (stopRaised(run))
                    return;
                for (const FullHash& hash : hashes[size_t(b)])
                    if (hash.opened) { // one that cannot be opened is passed over without counting
                        const int count = done.fetch_add(1) + 1;
                        report([&] { return scanStatus::verifying(count, total); });
                    }
            });
        for (auto it = fullOf.cbegin(); it != fullOf.cend(); ++it) {
            const auto record = run.table.find(it.key());
            if (record != run.table.end())
                record->full = it.value();
        }
        for (size_t b = 0; b < batches.size(); ++b)
            for (size_t i = 0; i < hashes[b].size(); ++i)
                if (hashes[b][i].hash) {
                    auto it = run.table.find(batches[b].at(qsizetype(i)));
                    if (it != run.table.end())
                        it->full = *hashes[b][i].hash;
                }
        outcome.stopped = stopRaised(run);
    }
    outcome.table = std::move(run.table);
    return outcome;
}

} // namespace brc
