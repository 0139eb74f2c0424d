#include "LimitedRun.h"

namespace brc {

namespace {

QThreadPool* makeFileWorkPool()
{
    auto* pool = new QThreadPool();
    pool->setMaxThreadCount(6);
    return pool;
}

} // namespace

QThreadPool& fileWorkPool()
{
    // Never deleted: a job still reading a slow file at exit must not be waited for.
    static QThreadPool* pool = makeFileWorkPool();
    return *pool;
}

} // namespace brc
