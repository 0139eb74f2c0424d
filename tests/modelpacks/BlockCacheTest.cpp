// The blocks the AI module keeps for its next tensors: which size a request is served with, which
// block comes back, and what is let go of when the budget is full or the blocks sit idle.

#include "modelpacks/BlockCache.h"

#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <set>
#include <thread>

using brc::ai::BlockCache;
using namespace std::chrono_literals;

namespace {

void* fake(std::uintptr_t n)
{
    return reinterpret_cast<void*>(n * 64);
}

const BlockCache::Clock::time_point t0{};

} // namespace

TEST(BlockCache, SizeClassesCoverTheRequestWithLittleToSpare)
{
    // Every size from a byte to a terabyte, a few steps around each power of two.
    std::size_t previous = 0;
    std::size_t previousClass = 0;
    for (int shift = 0; shift <= 40; ++shift)
        for (std::size_t bytes :
             {(std::size_t(1) << shift) - 1, std::size_t(1) << shift, (std::size_t(1) << shift) + 1,
              (std::size_t(5) << shift) / 4 + 7, (std::size_t(3) << shift) / 2 + 1}) {
            if (bytes <= previous)
                continue;
            const std::size_t size = BlockCache::sizeClass(bytes);
            EXPECT_GE(size, bytes);
            EXPECT_LT(size - bytes, std::max<std::size_t>(bytes / 4, 4096)) << bytes;
            EXPECT_EQ(BlockCache::sizeClass(size), size) << "a class is its own class: " << bytes;
            EXPECT_GE(size, previousClass) << bytes;
            EXPECT_EQ(size % 4096, 0u) << bytes;
            previous = bytes;
            previousClass = size;
        }
    // Nearly equal tensors share a class; 32 MB and a little more (glibc's mapping limit) as well.
    EXPECT_EQ(BlockCache::sizeClass(38535168), BlockCache::sizeClass(39227392));
    EXPECT_EQ(BlockCache::sizeClass(std::size_t(32) << 20), std::size_t(32) << 20);
    EXPECT_EQ(BlockCache::sizeClass((std::size_t(32) << 20) + 1), std::size_t(40) << 20);
    const std::size_t top = std::numeric_limits<std::size_t>::max();
    EXPECT_GE(BlockCache::sizeClass(top - 5), top - 5);
}

TEST(BlockCache, GivesBackTheLastBlockOfTheSameSizeAndFreesTheOldestBeyondItsBudget)
{
    const std::size_t mb = std::size_t(1) << 20;
    BlockCache cache(3 * mb);
    EXPECT_EQ(cache.take(mb), nullptr);
    EXPECT_TRUE(cache.keep(fake(1), mb, t0).empty());
    EXPECT_TRUE(cache.keep(fake(2), 2 * mb, t0 + 1s).empty());
    EXPECT_EQ(cache.take(3 * mb), nullptr);
    EXPECT_EQ(cache.take(2 * mb), fake(2));
    EXPECT_TRUE(cache.keep(fake(3), mb, t0 + 2s).empty());
    EXPECT_EQ(cache.take(mb), fake(3)); // the one kept last, still warm
    EXPECT_TRUE(cache.keep(fake(3), mb, t0 + 3s).empty());
    EXPECT_TRUE(cache.keep(fake(4), mb, t0 + 4s).empty());
    EXPECT_EQ(cache.keptBytes(), 3 * mb);

    // One more megabyte: the oldest goes.
    EXPECT_EQ(cache.keep(fake(5), mb, t0 + 5s), std::vector<void*>{fake(1)});
    // Two more: the two oldest.
    EXPECT_EQ(cache.keep(fake(6), 2 * mb, t0 + 6s), (std::vector<void*>{fake(3), fake(4)}));
    EXPECT_EQ(cache.keptBytes(), 3 * mb);
    EXPECT_EQ(cache.keptCount(), 2u);
    // A block larger than the whole budget is not kept, and nothing else goes for it.
    EXPECT_EQ(cache.keep(fake(7), 4 * mb, t0 + 7s), std::vector<void*>{fake(7)});
    EXPECT_EQ(cache.keptCount(), 2u);
}

TEST(BlockCache, LetsGoOfBlocksIdleSinceBeforeTheGivenTime)
{
    BlockCache cache(std::size_t(1) << 30);
    for (std::uintptr_t i = 1; i <= 4; ++i)
        EXPECT_TRUE(cache.keep(fake(i), 1 << 20, t0 + std::chrono::seconds(i)).empty());
    EXPECT_TRUE(cache.takeIdle(t0 + 1s).empty());
    EXPECT_EQ(cache.takeIdle(t0 + 3s), (std::vector<void*>{fake(1), fake(2)}));
    EXPECT_EQ(cache.take(1 << 20), fake(4));
    EXPECT_EQ(cache.takeIdle(t0 + 10s), std::vector<void*>{fake(3)});
    EXPECT_EQ(cache.keptBytes(), 0u);
    EXPECT_EQ(cache.keep(fake(9), 1 << 20, t0 + 11s).size(), 0u);
}

// Threads taking and keeping blocks of a few sizes at once, with a small budget and a sweeper:
// every block is in exactly one place at the end (in use, kept, or freed once).
TEST(BlockCache, NoBlockIsHandedOutTwiceOrLostUnderConcurrentUse)
{
    const std::size_t unit = std::size_t(1) << 20;
    BlockCache cache(6 * unit);
    std::atomic<std::uintptr_t> next{1};
    std::atomic_bool stop{false};
    std::mutex freedLock;
    std::multiset<void*> freed;
    std::vector<std::set<void*>> made(4), inUse(4);
    const auto release = [&](const std::vector<void*>& blocks) {
        std::lock_guard guard(freedLock);
        freed.insert(blocks.begin(), blocks.end());
    };
    std::thread sweeper([&] {
        while (!stop)
            release(cache.takeIdle(BlockCache::Clock::now() - 1ms));
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 random(1234 + t);
            std::vector<std::pair<void*, std::size_t>> held;
            for (int step = 0; step < 20000; ++step) {
                if (held.empty() || (held.size() < 6 && random() % 2)) {
                    const std::size_t bytes = unit * (1 + random() % 3);
                    void* block = cache.take(bytes);
                    if (!block) {
                        block = fake(next++);
                        made[t].insert(block);
                    }
                    held.emplace_back(block, bytes);
                } else {
                    const auto at = held.begin() + std::ptrdiff_t(random() % held.size());
                    release(cache.keep(at->first, at->second, BlockCache::Clock::now()));
                    held.erase(at);
                }
            }
            for (const auto& [block, bytes] : held)
                inUse[t].insert(block);
        });
    for (auto& thread : threads)
        thread.join();
    stop = true;
    sweeper.join();
    release(cache.takeIdle(BlockCache::Clock::time_point::max()));

    std::multiset<void*> everywhere = freed;
    std::set<void*> all;
    for (int t = 0; t < 4; ++t) {
        everywhere.insert(inUse[t].begin(), inUse[t].end());
        all.insert(made[t].begin(), made[t].end());
    }
    EXPECT_EQ(everywhere.size(), all.size());
    EXPECT_EQ(std::set<void*>(everywhere.begin(), everywhere.end()), all);
    EXPECT_EQ(cache.keptBytes(), 0u);
}

TEST(BlockCache, TheHeapIsGivenBackOnceAfterInferenceStops)
{
    const std::size_t mb = std::size_t(1) << 20;
    const struct {
        const char* name;
        std::vector<int> uses; // seconds of the uses, each a block handed out and given back
        int keptAt;            // -1: no block kept; else one kept at that second, and left kept
        std::vector<int> asks; // seconds before which nothing may have happened
        std::vector<bool> due;
    } cases[] = {
        {"nothing ever ran", {}, -1, {10, 20}, {false, false}},
        {"quiet since the last use: once", {1, 2}, -1, {2, 3, 10}, {false, true, false}},
        {"a block still kept holds it back", {1}, 1, {5}, {false}},
        {"a use after the return: once more", {1, 6}, -1, {3, 6, 7, 9}, {true, false, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BlockCache cache(8 * mb);
        if (c.keptAt >= 0) {
            cache.noteUse(t0 + std::chrono::seconds(c.keptAt));
            EXPECT_TRUE(cache.keep(fake(1), mb, t0 + std::chrono::seconds(c.keptAt)).empty());
        }
        for (std::size_t i = 0, u = 0; i < c.asks.size(); ++i) {
            // The uses up to the moment asked about happen first.
            for (; u < c.uses.size() && c.uses[u] <= c.asks[i]; ++u)
                cache.noteUse(t0 + std::chrono::seconds(c.uses[u]));
            EXPECT_EQ(cache.heapReturnDue(t0 + std::chrono::seconds(c.asks[i])), c.due[i])
                << "asked at " << c.asks[i];
        }
    }
}
