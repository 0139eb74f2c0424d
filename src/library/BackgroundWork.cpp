#include "BackgroundWork.h"

#include "DiskWork.h"
#include "VolumeMap.h"

#include <QFile>
#include <QHash>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <memory>
#include <sys/stat.h>

namespace brc {

bool fileExistsAt(const QString& path)
{
    if (path.isEmpty())
        return false;
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

void checkPathsExist(QStringList paths, std::function<void(std::vector<char> exists)> then)
{
    // The paths of each volume form a queue of their own, taken a batch at a time by the workers
    // of that volume: a share that stopped answering holds none of the workers that check local
    // files (its own checks wait for it).
    struct Queue {
        std::vector<qsizetype> indices; // into the job's paths
        std::atomic<size_t> next{0};
    };
    struct Job {
        QStringList paths;
        std::vector<char> exists;
        std::vector<std::unique_ptr<Queue>> queues;
        std::atomic<int> running{0};
        std::function<void(std::vector<char>)> then;
    };
    constexpr size_t batch = 64;       // paths taken at a time by one worker
    constexpr size_t perWorker = 1024; // fewer paths than this per worker are not worth a thread

    auto job = std::make_shared<Job>();
    job->exists.assign(size_t(paths.size()), 0);
    job->paths = std::move(paths);
    job->then = std::move(then);
    if (job->paths.isEmpty()) {
        runDiskWork(DiskWork::fileChecks, [job] { job->then(std::move(job->exists)); });
        return;
    }
    QHash<QString, Queue*> byVolume;
    for (qsizetype i = 0; i < job->paths.size(); ++i) {
        const std::optional<MountedVolume> volume = networkVolumeOf(job->paths.at(i));
        Queue*& queue = byVolume[volume ? volume->mountPoint : QString()];
        if (!queue)
            queue = job->queues.emplace_back(std::make_unique<Queue>()).get();
        queue->indices.push_back(i);
    }
    const int most = std::max(1, diskWorkPool(DiskWork::fileChecks).maxThreadCount());
    const auto workersFor = [&](const Queue& queue) {
        return int(std::clamp<size_t>((queue.indices.size() + perWorker - 1) / perWorker, 1, size_t(most)));
    };
    int workers = 0;
    for (const auto& queue : job->queues)
        workers += workersFor(*queue);
    job->running = workers;
    for (const auto& queue : job->queues) {
        const QString first = job->paths.at(queue->indices.front());
        for (int w = workersFor(*queue); w > 0; --w) {
            runDiskWork(DiskWork::fileChecks, first, [job, queue = queue.get()] {
                const size_t total = queue->indices.size();
                for (size_t start = queue->next.fetch_add(batch); start < total;
                     start = queue->next.fetch_add(batch)) {
                    const size_t end = std::min(total, start + batch);
                    for (size_t at = start; at < end; ++at) {
                        const qsizetype i = queue->indices[at];
                        job->exists[size_t(i)] =
                            fileExistsAt(job->paths.at(i)) ? 1 : 0; // at(): never detaches
                    }
                }
                // The last worker to finish hands the flags on; the others' writes are visible to
                // it through the release-acquire order of the counter.
                if (job->running.fetch_sub(1, std::memory_order_acq_rel) == 1)
                    job->then(std::move(job->exists));
            });
        }
    }
}

} // namespace brc
