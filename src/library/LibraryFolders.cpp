// Resume positions, the recent and pinned folder lists, the hidden-video filter, and the file
// dates and sizes behind the playlist's sort orders.

#include "DiskWork.h"
#include "FileNameBytes.h"
#include "Library.h"
#include "TextFormat.h"
#include "VolumeMap.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace brc {

namespace {

constexpr double minimumResumeSeconds = 30;
constexpr int recentCap = 8;
constexpr int parallelStatReads = 8;

struct FileStat {
    double date = 0;
    qint64 size = 0;
};

// The file's creation time when the file system records one after 1970, else its modification
// time; zeros when the file cannot be read.
FileStat readFileStat(const QString& path)
{
    const std::optional<FileTimes> times = fileTimesAt(path);
    if (!times)
        return {};
    return {times->born.value_or(times->modified.value_or(0)), times->size};
}

// Runs `work` on the GUI thread unless the library is gone by then. Posted to the application
// object, which outlives every library, so that the guard is tested on the GUI thread.
template <class Work> void backOnGuiThread(QPointer<Library> library, Work work)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [library, work = std::move(work)]() mutable {
            if (library)
                work(*library);
        },
        Qt::QueuedConnection);
}

QString lastComponent(const QString& path)
{
    return path.sliced(path.lastIndexOf(u'/') + 1);
}

} // namespace

QStringList moveItem(QStringList list, int source, int target)
{
    if (source < 0 || source >= list.size())
        return list;
    QString item = list.takeAt(source);
    list.insert(std::clamp<qsizetype>(target, 0, list.size()), std::move(item));
    return list;
}

QStringList filterHiddenPaths(const QStringList& paths, const QSet<QString>& hidden, bool onlyHidden)
{
    if (hidden.isEmpty())
        return onlyHidden ? QStringList() : paths;
    QStringList kept;
    for (const QString& path : paths)
        if (hidden.contains(videoKey(path)) == onlyHidden)
            kept.append(path);
    return kept;
}

// ---- resume positions and folder lists

void Library::saveProgress(const QString& path, double position, double duration)
{
    const bool keep = m_resumeEnabled && std::isfinite(position) && position >= minimumResumeSeconds &&
                      (duration <= 0 || position <= duration - minimumResumeSeconds);
    if (keep) {
        m_progress.insert(path, position);
        m_progressSeen.insert(path, double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
        emit progressChanged();
        return;
    }
    const bool hadPosition = m_progress.remove(path) > 0;
    const bool hadStamp = m_progressSeen.remove(path) > 0;
    if (hadPosition || hadStamp)
        emit progressChanged();
}

void Library::noteRecentFolder(const QString& folder)
{
    if (m_pinned.contains(folder))
        return;
    QStringList recent = m_recent;
    recent.removeAll(folder);
    recent.prepend(folder);
    // The list in memory keeps 8 whatever recentLimit says; the limit applies when it is saved.
    if (recent.size() > recentCap)
        recent.resize(recentCap);
    setRecent(recent);
    saveState();
}

void Library::pinFolder(const QString& folder)
{
    if (m_pinned.contains(folder))
        return;
    QStringList pinned = m_pinned;
    pinned.prepend(folder);
    setPinned(pinned);
    QStringList recent = m_recent;
    recent.removeAll(folder);
    setRecent(recent);
    saveState();
}

// ---- file details and playlist order

void Library::setFileDetails(const QString& path, double date, qint64 size)
{
    m_addedDates.insert(path, date);
    m_fileSizes.insert(path, size);
}

void Library::loadFileInfo(const QString& path,
                           std::function<void(const QString& date, const QString& size)> done)
{
    auto give = [](Library& library, const QString& path, const auto& done) {
        const QString date = formatShortDate(QDateTime::currentDateTime(), library.m_addedDates.value(path));
        done(date, formatByteSize(library.m_fileSizes.value(path)));
    };
    if (m_addedDates.contains(path) && m_fileSizes.contains(path)) {
        give(*this, path, done);
        return;
    }
    QPointer<Library> guard(this);
    runDiskWork(DiskWork::fileDetails, path, [guard, path, done = std::move(done), give]() mutable {
        const FileStat stat = readFileStat(path);
        backOnGuiThread(guard, [path, stat, done = std::move(done), give](Library& library) {
            library.setFileDetails(path, stat.date, stat.size);
            give(library, path, done);
        });
    });
}

void Library::loadFileStats(const QStringList& paths, std::function<void()> done)
{
    QStringList missing;
    for (const QString& path : paths)
        if (!m_addedDates.contains(path) || !m_fileSizes.contains(path))
            missing.append(path);
    if (missing.isEmpty()) {
        done();
        return;
    }

    // The paths of each volume form a queue of their own, read by up to 8 workers of that volume:
    // each takes the next path when it has read one, and the last worker of all to finish hands
    // every result back. No worker waits for another, so a busy pool cannot deadlock on them, and
    // a share that stopped answering holds none of the workers that read local files.
    struct Queue {
        std::vector<qsizetype> indices; // into the batch's paths
        std::atomic<size_t> next{0};
    };
    struct Batch {
        QStringList paths;
        std::vector<FileStat> stats;
        std::vector<std::unique_ptr<Queue>> queues;
        std::atomic<int> running{0};
        QPointer<Library> library;
        std::function<void()> done;
    };
    auto batch = std::make_shared<Batch>();
    batch->stats.resize(size_t(missing.size()));
    batch->paths = std::move(missing);
    batch->library = this;
    batch->done = std::move(done);
    QHash<QString, Queue*> byVolume;
    for (qsizetype i = 0; i < batch->paths.size(); ++i) {
        const std::optional<MountedVolume> volume = networkVolumeOf(batch->paths[i]);
        Queue*& queue = byVolume[volume ? volume->mountPoint : QString()];
        if (!queue)
            queue = batch->queues.emplace_back(std::make_unique<Queue>()).get();
        queue->indices.push_back(i);
    }
    int workers = 0;
    for (const auto& queue : batch->queues)
        workers += int(std::min<size_t>(parallelStatReads, queue->indices.size()));
    batch->running = workers;
    for (const auto& queue : batch->queues) {
        const QString first = batch->paths[queue->indices.front()];
        const int count = int(std::min<size_t>(parallelStatReads, queue->indices.size()));
        for (int i = 0; i < count; ++i) {
            runDiskWork(DiskWork::fileDetails, first, [batch, queue = queue.get()] {
                for (size_t at = queue->next++; at < queue->indices.size(); at = queue->next++) {
                    const qsizetype index = queue->indices[at];
                    batch->stats[size_t(index)] = readFileStat(batch->paths.at(index));
                }
                if (--batch->running > 0)
                    return;
                backOnGuiThread(batch->library, [batch](Library& library) {
                    for (qsizetype i = 0; i < batch->paths.size(); ++i)
                        library.setFileDetails(batch->paths[i], batch->stats[size_t(i)].date,
                                               batch->stats[size_t(i)].size);
                    batch->done();
                });
            });
        }
    }
}

QList<std::pair<QString, double>> Library::listAddedDates() const
{
    QList<std::pair<QString, double>> dates;
    for (auto it = m_addedDates.cbegin(); it != m_addedDates.cend(); ++it)
        if (it.value() > 0 && !m_hidden.contains(videoKey(it.key())))
            dates.append({it.key(), it.value()});
    return dates;
}

QStringList Library::sortPlaylist(const QStringList& paths) const
{
    if (m_playlistSort == PlaylistSort::folder)
        return paths;

    struct Row {
        NaturalKey name;
        double value;
        qsizetype index;
    };
    std::vector<Row> rows;
    rows.reserve(size_t(paths.size()));
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString& path = paths[i];
        double value = 0;
        if (m_playlistSort == PlaylistSort::date)
            value = m_addedDates.value(path, 0);
        else if (m_playlistSort == PlaylistSort::size)
            value = double(m_fileSizes.value(path, 0));
        rows.push_back({naturalSortKey(lastComponent(path)), value, i});
    }

    const bool descending = m_sortDescending;
    if (m_playlistSort == PlaylistSort::name) {
        std::stable_sort(rows.begin(), rows.end(), [descending](const Row& a, const Row& b) {
            return descending ? naturalOrder(b.name, a.name) : naturalOrder(a.name, b.name);
        });
    } else {
        // Unknown dates and sizes (0 or less) go last either way; equal values fall back to the
        // name, always ascending, so a reversed sort keeps ties readable.
        std::stable_sort(rows.begin(), rows.end(), [descending](const Row& a, const Row& b) {
            const bool knownA = a.value > 0, knownB = b.value > 0;
            if (knownA != knownB)
                return knownA;
            if (knownA && a.value != b.value)
                return descending ? a.value > b.value : a.value < b.value;
            return naturalOrder(a.name, b.name);
        });
    }

    QStringList sorted;
    sorted.reserve(paths.size());
    for (const Row& row : rows)
        sorted.append(paths[row.index]);
    return sorted;
}

} // namespace brc
