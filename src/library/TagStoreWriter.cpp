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
    return [](const QString& path, const TagTable& store) { return writeTagTable(path, store); };
}

quint64 TagStoreWriter::submit(const QString& path, TagTable snapshot, quint64 generation)
{
    return hand({path, std::move(snapshot), {}, generation, 0});
}

quint64 TagStoreWriter::submitEdits(const QString& path, TagTable edits, quint64 generation)
{
    return hand({path, std::nullopt, std::move(edits), generation, 0});
}

quint64 TagStoreWriter::hand(Job job)
{
    quint64 ticket;
    {
        std::lock_guard lock(m_mutex);
        ticket = job.ticket = ++m_tickets;
        // Folded only into the last job waiting, when it is for the same file: the files are
        // written in the order they were handed over, and the store the writer holds after the
        // last job is that of the last file handed over, as the sender counts on.
        if (!m_pending.empty() && m_pending.back().path == job.path) {
            Job& waiting = m_pending.back();
            if (job.whole) {
                waiting = std::move(job);
            } else {
                for (auto it = job.edits.cbegin(); it != job.edits.cend(); ++it)
                    waiting.edits.insert(it);
                waiting.generation = job.generation;
                waiting.ticket = job.ticket;
            }
        } else {
            m_pending.push_back(std::move(job));
        }
    }
    m_wake.notify_one();
    return ticket;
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
        if (job.whole) {
            m_storePath = job.path;
            m_store = std::move(*job.whole);
            // Copied here at once, while the GUI thread most likely leaves its hash alone, so that
            // its next edit does not find the hash shared and copy it on the GUI thread.
            m_store.detach();
        } else {
            Q_ASSERT(m_storePath == job.path);
        }
        for (auto it = job.edits.cbegin(); it != job.edits.cend(); ++it) {
            if (it.value().isEmpty())
                m_store.removeBytes(it.keyBytes());
            else
                m_store.insert(it);
        }
        job.edits = TagTable();
        Outcome outcome{job.path, job.generation, job.ticket, m_write(job.path, m_store), std::nullopt};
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
