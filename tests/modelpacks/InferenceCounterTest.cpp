// Inference and pack operations exclude each other, and a hung request stops counting after its
// time limit.

#include "modelpacks/InferenceCounter.h"

#include "PackFixtures.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace brc;
using namespace std::chrono_literals;

TEST(InferenceCounter, InferenceAndPackOperationsExcludeEachOther)
{
    InferenceCounter counter;
    {
        // The ticket counts for as long as it lives; the end of this block gives it back without a
        // call.
        auto ticket = counter.begin(1min);
        ASSERT_TRUE(ticket);
        EXPECT_TRUE(counter.isInferring());
        EXPECT_FALSE(counter.beginPackOperation());
    }
    EXPECT_EQ(counter.count(), 0);
    ASSERT_TRUE(counter.beginPackOperation());
    EXPECT_FALSE(counter.begin(1min));
    EXPECT_FALSE(counter.beginPackOperation());
    counter.endPackOperation();
    // The ticket is a temporary here; that it is granted shows endPackOperation() opened the
    // counter again.
    EXPECT_TRUE(counter.begin(1min));
}

TEST(InferenceCounter, AHungRequestStopsCountingAfterItsLimit)
{
    auto now = std::chrono::steady_clock::time_point{};
    // The counter reads this clock, so the test moves time by hand instead of waiting.
    InferenceCounter counter([&] { return now; });
    auto hung = counter.begin(30s);
    ASSERT_TRUE(hung);
    EXPECT_FALSE(counter.beginPackOperation());
    now += 31s;
    EXPECT_EQ(counter.count(), 0);
    // The ticket is still held, but at 31 seconds its limit of 30 has passed, so it no longer
    // blocks pack operations.
    EXPECT_TRUE(counter.beginPackOperation());
}

TEST(InferenceCounter, OnlyOneSideWinsARace)
{
    for (int round = 0; round < 200; ++round) {
        InferenceCounter counter;
        std::optional<InferenceCounter::Ticket> ticket;
        bool packs = false;
        std::thread a([&] { ticket = counter.begin(1min); });
        std::thread b([&] { packs = counter.beginPackOperation(); });
        a.join();
        b.join();
        // Exactly one side must win: both would break the exclusion, and neither would mean that
        // they turned each other away.
        ASSERT_NE(ticket.has_value(), packs);
    }
}
