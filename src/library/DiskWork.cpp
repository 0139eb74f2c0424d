#include "DiskWork.h"

#include "VolumeMap.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <array>

namespace brc {

namespace {

constexpr std::array kinds{DiskWork::folderListing, DiskWork::folderCounts, DiskWork::movedFiles,
                           DiskWork::videoInfo,     DiskWork::fileDetails,  DiskWork::posters,
                           DiskWork::fileChecks,    DiskWork::libraryFiles, DiskWork::shareWrites,
                           DiskWork::aiFiles,       DiskWork::metadata,     DiskWork::duplicates,
                           DiskWork::frames,        DiskWork::folderChooser};

int threadsFor(DiskWork kind)
{
    switch (kind) {
    case DiskWork::movedFiles:
    case DiskWork::shareWrites:
        return 2;
    case DiskWork::posters:
        // Decoding is CPU-bound: a few keep the machine responsive while the tiles fill in.
        return std::clamp(QThread::idealThreadCount() / 2, 2, 4);
    case DiskWork::fileDetails:
    case DiskWork::fileChecks:
        // Attributes come fastest from several reads in flight.
        return 8;
    case DiskWork::folderListing:
    case DiskWork::folderCounts:
    case DiskWork::videoInfo:
    case DiskWork::libraryFiles:
    case DiskWork::aiFiles:
    case DiskWork::metadata:
    case DiskWork::duplicates:
    case DiskWork::frames:
    case DiskWork::folderChooser:
        // A listing replaced by the next one may still be stuck on its folder: a few threads let
        // the next folder be listed meanwhile. The counts and Video Info are small and many.
        break;
    }
    return 4;
}

QThreadPool* makePool(DiskWork kind, const QString& volume = {})
{
    auto* pool = new QThreadPool;
    pool->setMaxThreadCount(threadsFor(kind));
    pool->setObjectName(volume.isEmpty() ? QStringLiteral("disk work")
                                         : QStringLiteral("disk work on ") + volume);
    return pool;
}

// The pools of the network volumes, by kind and mount point, made when first needed and never
// destroyed (as the local ones).
struct VolumePools {
    QMutex mutex;
    QHash<std::pair<int, QString>, QThreadPool*> pools;

    QThreadPool& of(DiskWork kind, const QString& mountPoint)
    {
        QMutexLocker lock(&mutex);
        QThreadPool*& pool = pools[{int(kind), mountPoint}];
        if (!pool)
            pool = makePool(kind, mountPoint);
        return *pool;
    }
    QList<QThreadPool*> all()
    {
        QMutexLocker lock(&mutex);
        return pools.values();
    }
};

VolumePools& volumePools()
{
    static VolumePools* pools = new VolumePools; // never destroyed, as the pools
    return *pools;
}

} // namespace

QThreadPool& diskWorkPool(DiskWork kind)
{
    static const std::array<QThreadPool*, kinds.size()> pools = [] {
        std::array<QThreadPool*, kinds.size()> made{};
        for (size_t i = 0; i < kinds.size(); ++i)
            made[i] = makePool(kinds[i]);
        return made;
    }();
    return *pools[size_t(kind)];
}

void runDiskWork(DiskWork kind, std::function<void()> work)
{
    diskWorkPool(kind).start(std::move(work));
}

void runDiskWork(DiskWork kind, const QString& path, std::function<void()> work)
{
    if (const std::optional<MountedVolume> volume = networkVolumeOf(path))
        volumePools().of(kind, volume->mountPoint).start(std::move(work));
    else
        diskWorkPool(kind).start(std::move(work));
}

bool waitForDiskWork(int timeoutMs)
{
    const QDeadlineTimer deadline =
        timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
    bool idle = true;
    for (DiskWork kind : kinds)
        idle = diskWorkPool(kind).waitForDone(int(deadline.remainingTime())) && idle;
    for (QThreadPool* pool : volumePools().all())
        idle = pool->waitForDone(int(deadline.remainingTime())) && idle;
    return idle;
}

bool waitForLocalDiskWork(int timeoutMs)
{
    const QDeadlineTimer deadline =
        timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
    bool idle = true;
    for (DiskWork kind : kinds)
        idle = diskWorkPool(kind).waitForDone(int(deadline.remainingTime())) && idle;
    return idle;
}

} // namespace brc
