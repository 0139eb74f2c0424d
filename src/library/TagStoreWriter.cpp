#include "TagStoreWriter.h"

#include <utility>

namespace brc {

TagStoreWriter::TagStoreWriter(std::function<void()> outcomesWaiting, Write write)
    : m_outcomesWaiting(std::move(outcomesWaiting)), m_write(std::move(write)), m_thread([this] { run(); })
{
}

TagStoreWriter::~TagStoreWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

TagStoreWriter::Write TagStoreWriter::defaultWrite()
{
    return [](const QString& path, TagStore store) { return writeTagStore(path, std::move(store)); };
}

void TagStoreWriter::submit(const QString& path, TagStore snapshot, quint64 generation)
{
    {
        std::lock_guard lock(m_mutex);
        Job job{path, std::move(snapshot), generation};
        // Only a waiting snapshot of the same file is replaced; the order of the files stays.
        bool replaced = false;
        for (Job& waiting : m_pending)
            if (waiting.path == path) {
                waiting = std::move(job);
                replaced = true;
                break;
            }
        if (!replaced)
            m_pending.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void TagStoreWriter::wait()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_pending.empty() && !m_writing; });
}

QList<TagStoreWriter::Outcome> TagStoreWriter::takeOutcomes()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_outcomes, {});
}

bool TagStoreWriter::busy() const
{
    std::lock_guard lock(m_mutex);
    return !m_pending.empty() || m_writing;
}

void TagStoreWriter::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_pending.empty(); });
        if (m_pending.empty())
            return; // stopping, with everything written
        Job job = std::move(m_pending.front());
        m_pending.pop_front();
        m_writing = true;
        lock.unlock();
        Outcome outcome{job.path, job.generation, m_write(job.path, std::move(job.store)), std::nullopt};
        if (!outcome.failure)
            outcome.stamp = fileStampOf(outcome.path);
        lock.lock();
        m_outcomes.append(std::move(outcome));
        m_writing = false;
        if (m_pending.empty())
            m_idle.notify_all();
        lock.unlock();
        if (m_outcomesWaiting)
            m_outcomesWaiting();
        lock.lock();
    }
}

} // namespace brc
