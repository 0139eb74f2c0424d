#include "DiskWork.h"

#include <QDeadlineTimer>
#include <QThreadPool>
#include <array>

namespace brc {

namespace {

constexpr std::array kinds{DiskWork::folderListing, DiskWork::folderCounts, DiskWork::movedFiles,
                           DiskWork::videoInfo};

QThreadPool* makePool(DiskWork kind)
{
    auto* pool = new QThreadPool;
    // A listing replaced by the next one may still be stuck on its folder: a few threads let the
    // next folder be listed meanwhile. The counts and Video Info are small and many.
    pool->setMaxThreadCount(kind == DiskWork::movedFiles ? 2 : 4);
    pool->setObjectName(QStringLiteral("disk work"));
    return pool;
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

bool waitForDiskWork(int timeoutMs)
{
    const QDeadlineTimer deadline =
        timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
    bool idle = true;
    for (DiskWork kind : kinds)
        idle = diskWorkPool(kind).waitForDone(int(deadline.remainingTime())) && idle;
    return idle;
}

} // namespace brc
