#pragma once
// Large blocks that the AI module's tensors no longer use, kept for the next tensor of the same
// size. A network's activations have the same shapes call after call; handed back to the system
// and mapped afresh (glibc maps anything over 32 MB on its own), every 4 KB page of them costs a
// page fault on its first write, every call: millions a minute of analysis, and a page fault is
// dear in a virtual machine. Blocks left idle for a while are let go of, and once inference has
// stopped the heap gives its free pages back, so the memory comes back. Plain C++ (no Qt, no
// torch): the module and the tests both build it.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <vector>

namespace brc::ai {

class BlockCache {
public:
    using Clock = std::chrono::steady_clock;

    // Blocks from this size on go through the cache; smaller ones are the heap's business.
    static constexpr std::size_t cachedFrom = std::size_t(1) << 17;

    // The size a request of `bytes` is served with: rounded up to one of four sizes to each
    // doubling (less than a quarter more), so that the tensors of one network, and of the next,
    // share blocks.
    static std::size_t sizeClass(std::size_t bytes);

    // At most `budget` bytes are kept.
    explicit BlockCache(std::size_t budget) : m_budget(budget) {}

    // A kept block of exactly `bytes` (a size class), the one kept last; null when there is none.
    void* take(std::size_t bytes);

    // Keeps a block that is no longer in use. Returns the blocks the caller must free now: the
    // oldest kept ones while the budget is exceeded (this one too, when it alone exceeds it).
    [[nodiscard]] std::vector<void*> keep(void* block, std::size_t bytes, Clock::time_point now);

    // Lets go of the blocks kept before `before`; the caller frees them.
    [[nodiscard]] std::vector<void*> takeIdle(Clock::time_point before);

    // Notes that a block of the cache's size range was handed out or given back at `now`, kept or
    // not: inference is going on.
    void noteUse(Clock::time_point now);

    // Whether the heap should give its free pages back to the system now: nothing was handed out
    // or given back since `before` and no block is kept, so inference has stopped, and the heap
    // was not given back since the last use. Once true, false until the next use.
    [[nodiscard]] bool heapReturnDue(Clock::time_point before);

    std::size_t keptBytes() const;
    std::size_t keptCount() const;

private:
    struct Kept {
        void* block;
        std::size_t bytes;
        Clock::time_point since;
    };
    mutable std::mutex m_lock;
    const std::size_t m_budget;
    std::size_t m_kept = 0;
    std::vector<Kept> m_blocks; // oldest first
    Clock::time_point m_lastUse{};
    bool m_usedSinceReturn = false;
};

} // namespace brc::ai
