#include "ShareWork.h"

#include <QThreadPool>
#include <atomic>

namespace brc {

namespace {

std::atomic<bool> quitting{false};

QThreadPool& sharePool()
{
    // Never destroyed: destroying a pool waits for its threads, and one of them may be stuck on a
    // share that does not answer.
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(4);
        return made;
    }();
    return *pool;
}

} // namespace

void runShareWork(std::function<void()> work)
{
    sharePool().start(std::move(work));
}

void stopWaitingForShares()
{
    quitting = true;
}

bool stoppedWaitingForShares()
{
    return quitting;
}

} // namespace brc
