/*
 * Holds unused memory blocks in one list, in order of arrival, and hands them out again by exact
 * size within a byte budget. It frees nothing itself: blocks pushed out by keep or takeIdle go
 * back to the caller. One mutex guards the list, its byte total and the record of last use.
 */
#include "modelpacks/BlockCache.h"

#include <algorithm>
#include <limits>

namespace brc::ai {

std::size_t BlockCache::sizeClass(std::size_t bytes)
{
    // Four classes to each doubling: less than a quarter more than asked for.
    std::size_t step = std::size_t(1) << 12;
    // For 100,000 bytes the step grows to 16,384, and the request is rounded up to 7 steps,
    // 114,688. The first condition keeps step * 8 from overflowing.
    while (step < std::numeric_limits<std::size_t>::max() / 8 && step * 8 < bytes)
        step *= 2;
    if (bytes > std::numeric_limits<std::size_t>::max() - (step - 1))
        return bytes; // no class above it; a request that large fails in the allocator anyway
    return (bytes + step - 1) / step * step;
}

void* BlockCache::take(std::size_t bytes)
{
    std::lock_guard guard(m_lock);
    const auto found =
        std::find_if(m_blocks.rbegin(), m_blocks.rend(), [bytes](const Kept& k) { return k.bytes == bytes; });
    if (found == m_blocks.rend())
        return nullptr;
    void* block = found->block;
    m_kept -= found->bytes;
    // The base of a reverse iterator points one past its element, hence the std::next.
    m_blocks.erase(std::next(found).base());
    return block;
}

std::vector<void*> BlockCache::keep(void* block, std::size_t bytes, Clock::time_point now)
{
    std::vector<void*> freed;
    std::lock_guard guard(m_lock);
    if (bytes > m_budget) {
        freed.push_back(block);
        return freed;
    }
    m_blocks.push_back({block, bytes, now});
    m_kept += bytes;
    auto end = m_blocks.begin();
    // Stops at the new block at the latest, as it fits alone. With a budget of 100 and 60 and 30
    // kept, adding 50 frees the 60.
    while (m_kept > m_budget) {
        freed.push_back(end->block);
        m_kept -= end->bytes;
        ++end;
    }
    m_blocks.erase(m_blocks.begin(), end);
    return freed;
}

std::vector<void*> BlockCache::takeIdle(Clock::time_point before)
{
    std::vector<void*> freed;
    std::lock_guard guard(m_lock);
    // Blocks are kept in the order they came, and `since` is the time they came.
    auto end = m_blocks.begin();
    while (end != m_blocks.end() && end->since < before) {
        freed.push_back(end->block);
        m_kept -= end->bytes;
        ++end;
    }
    m_blocks.erase(m_blocks.begin(), end);
    return freed;
}

void BlockCache::noteUse(Clock::time_point now)
{
    std::lock_guard guard(m_lock);
    // Callers may get the lock out of order, so an older time must not move the last use back.
    m_lastUse = std::max(m_lastUse, now);
    m_usedSinceReturn = true;
}

bool BlockCache::heapReturnDue(Clock::time_point before)
{
    std::lock_guard guard(m_lock);
    if (!m_usedSinceReturn || m_lastUse >= before || !m_blocks.empty())
        return false;
    m_usedSinceReturn = false;
    return true;
}

std::size_t BlockCache::keptBytes() const
{
    std::lock_guard guard(m_lock);
    return m_kept;
}

std::size_t BlockCache::keptCount() const
{
    std::lock_guard guard(m_lock);
    return m_blocks.size();
}

} // namespace brc::ai
