#include "BackgroundWork.h"

#include <QFile>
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
    struct Job {
        QStringList paths;
        std::vector<char> exists;
        std::atomic<qsizetype> next{0};
        std::atomic<int> running{0};
        std::function<void(std::vector<char>)> then;
    };
    constexpr qsizetype batch = 64;       // paths taken at a time by one worker
    constexpr qsizetype perWorker = 1024; // fewer paths than this per worker are not worth a thread

    auto job = std::make_shared<Job>();
    job->exists.assign(size_t(paths.size()), 0);
    job->paths = std::move(paths);
    job->then = std::move(then);

    QThreadPool* pool = QThreadPool::globalInstance();
    const int workers = int(std::clamp<qsizetype>((job->paths.size() + perWorker - 1) / perWorker, 1,
                                                  std::max(1, pool->maxThreadCount())));
    job->running = workers;
    for (int w = 0; w < workers; ++w) {
        pool->start([job] {
            const qsizetype total = job->paths.size();
            for (qsizetype start = job->next.fetch_add(batch); start < total;
                 start = job->next.fetch_add(batch)) {
                const qsizetype end = std::min(total, start + batch);
                for (qsizetype i = start; i < end; ++i)
                    job->exists[size_t(i)] = fileExistsAt(job->paths.at(i)) ? 1 : 0; // at(): never detaches
            }
            // The last worker to finish hands the flags on; the others' writes are visible to it
            // through the release-acquire order of the counter.
            if (job->running.fetch_sub(1, std::memory_order_acq_rel) == 1)
                job->then(std::move(job->exists));
        });
    }
}

} // namespace brc
