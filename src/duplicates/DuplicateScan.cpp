#include "DuplicateScan.h"

#include "Fingerprints.h"
#include "library/DuplicateGroups.h"
#include "library/Support.h"
#include "library/VolumeMap.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fts.h>
#include <sys/stat.h>
#include <thread>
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

// Runs `work(i)` for i in [0, count) on up to `parallel` threads; each thread takes the next
// index until the list is done or the run is stopped.
template <class Work> void forEachInParallel(int count, int parallel, const ScanRun& run, Work work)
{
    std::atomic<int> next{0};
    auto worker = [&] {
        for (;;) {
            if (stopRaised(run))
                return;
            const int i = next.fetch_add(1);
            if (i >= count)
                return;
            work(i);
        }
    };
    const int threads = std::clamp(std::min(parallel, count), 1, 16);
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(worker);
    worker();
    for (std::thread& thread : pool)
        thread.join();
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

ScanOutcome runScan(ScanRun run)
{
    ScanOutcome outcome;
    auto report = [&](const QString& text) {
        if (run.report)
            run.report(text);
    };

    // Listing.
    QHash<QString, std::int64_t> sizes;
    QHash<QString, Listed> listed;
    QHash<Identity, QString> keyOfFile;
    QSet<QString> aliases; // second paths of a file listed already under another key
    for (const QString& folder : std::as_const(run.folders)) {
        QByteArray root = QFile::encodeName(folder);
        char* roots[] = {root.data(), nullptr};
        FTS* walk = fts_open(roots, FTS_PHYSICAL | FTS_COMFOLLOW | FTS_NOCHDIR, nullptr);
        if (!walk)
            continue;
        while (FTSENT* entry = fts_read(walk)) {
            if (stopRaised(run)) {
                fts_close(walk);
                outcome.table = std::move(run.table);
                outcome.stopped = true;
                return outcome;
            }
            if (entry->fts_level > 0 && entry->fts_name[0] == '.') {
                if (entry->fts_info == FTS_D)
                    fts_set(walk, entry, FTS_SKIP);
                continue;
            }
            if (entry->fts_info != FTS_F || !isVideoName(entry->fts_name, entry->fts_namelen))
                continue;
            const struct stat& info = *entry->fts_statp;
            const QString path =
                QFile::decodeName(QByteArray(entry->fts_path, qsizetype(entry->fts_pathlen)));
            const QString key = videoKey(path);
            const Identity id{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)};
            const auto known = keyOfFile.constFind(id);
            if (known != keyOfFile.cend()) {
                // Another way to a file listed already (a link to its folder, a folder scanned
                // twice) is neither a copy nor another video to count.
                if (*known != key)
                    aliases.insert(key);
                continue;
            }
            ++outcome.listed;
            keyOfFile.insert(id, key);
            sizes.insert(key, std::int64_t(info.st_size));
            listed.insert(key, Listed{key, std::int64_t(info.st_size),
                                      double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9});
            if (outcome.listed % 200 == 0)
                report(scanStatus::listed(outcome.listed));
        }
        fts_close(walk);
    }
    const QStringList shared = pathsSharingSize(sizes);
    report(scanStatus::shareASize(int(shared.size()), outcome.listed));

    // Fingerprinting, several files at a time. Files of one size go together, so that those whose
    // ends agree are hashed once.
    const int sharedCount = int(shared.size());
    std::vector<std::vector<int>> batches;
    {
        QHash<std::int64_t, size_t> filling; // a size's batch that still takes files
        for (int i = 0; i < sharedCount; ++i) {
            const std::int64_t size = sizes.value(shared.at(i));
            const auto it = filling.constFind(size);
            if (it == filling.cend() || batches[*it].size() >= size_t(readTogether)) {
                filling.insert(size, batches.size());
                batches.emplace_back();
            }
            batches[filling.value(size)].push_back(i);
        }
    }
    std::vector<std::optional<PrintEntry>> taken(size_t(shared.size()));
    std::atomic<int> counted{0};
    forEachInParallel(int(batches.size()), run.parallel, run, [&](int b) {
        const std::vector<int>& batch = batches[size_t(b)];
        std::vector<int> due;
        QStringList paths;
        for (const int i : batch) {
            const QString& key = shared.at(i);
            const Listed& file = listed.value(key);
            const auto old = run.table.constFind(key);
            const bool current = old != run.table.cend() && !old->fp.isEmpty() && old->size == file.size &&
                                 std::abs(old->mtime - file.mtime) < 1.0;
            if (!current) {
                due.push_back(i);
                paths.append(pathFromVideoKey(key));
            }
        }
        const std::vector<std::optional<QString>> prints =
            quickFingerprints(paths, sizes.value(shared.at(batch.front())));
        for (size_t d = 0; d < due.size(); ++d)
            if (prints[d]) {
                const Listed& file = listed.value(shared.at(due[d]));
                taken[size_t(due[d])] = PrintEntry{file.size, file.mtime, *prints[d], std::nullopt, now()};
            }
        for (size_t n = 0; n < batch.size(); ++n) {
            const int done = counted.fetch_add(1) + 1;
            if (done % 25 == 0)
                report(scanStatus::fingerprinting(done, sharedCount));
        }
    });
    for (int i = 0; i < sharedCount; ++i)
        if (taken[size_t(i)])
            run.table.insert(shared.at(i), *taken[size_t(i)]);
    for (const QString& alias : std::as_const(aliases))
        run.table.remove(alias);
    if (stopRaised(run)) {
        outcome.table = std::move(run.table);
        outcome.stopped = true;
        return outcome;
    }

    // Pruning: a listed video whose size no other listed video has cannot be a copy.
    const QSet<QString> sharedSet(shared.begin(), shared.end());
    for (auto it = sizes.cbegin(); it != sizes.cend(); ++it)
        if (!sharedSet.contains(it.key()))
            run.table.remove(it.key());

    // Verification. The copies of a set are hashed together, a few at a time, so that bytes they
    // share are hashed once.
    if (run.verify) {
        std::vector<QStringList> batches;
        int total = 0;
        int verified = 0;
        for (const QStringList& group : duplicateGroups(run.table, false)) {
            if (std::none_of(group.begin(), group.end(),
                             [&](const QString& key) { return sizes.contains(key); }))
                continue;
            total += int(group.size());
            QStringList toVerify;
            for (const QString& key : group) {
                const auto it = run.table.constFind(key);
                if (it == run.table.cend() || it->full)
                    ++verified;
                else
                    toVerify.append(key);
            }
            for (qsizetype from = 0; from < toVerify.size(); from += readTogether)
                batches.push_back(toVerify.mid(from, readTogether));
        }
        std::vector<std::vector<FullHash>> hashes(batches.size());
        std::atomic<int> done{verified};
        forEachInParallel(int(batches.size()), run.parallel, run, [&](int b) {
            const QStringList& keys = batches[size_t(b)];
            QStringList paths;
            for (const QString& key : keys)
                paths.append(pathFromVideoKey(key));
            hashes[size_t(b)] = fullFileHashes(paths, run.stop);
            if (stopRaised(run))
                return;
            for (const FullHash& hash : hashes[size_t(b)])
                if (hash.opened) // one that cannot be opened is passed over without counting
                    report(scanStatus::verifying(done.fetch_add(1) + 1, total));
        });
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
