// The runner the embedding and the named-entity pass share: every batch runs once, and a
// stop leaves every batch before it run.
#include <atomic>
#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

#include "platform/batches_at_once.hpp"

namespace {

struct Case {
    std::size_t count;
    std::size_t at_once;
};

constexpr Case kCases[] = { { 0, 4 }, { 1, 4 }, { 3, 4 }, { 40, 1 }, { 40, 4 }, { 40, 64 } };

TEST(BatchesAtOnce, EveryBatchRunsOnce)
{
    for (auto const& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.count << " batches, " << c.at_once << " at once");
        std::vector<std::atomic<int>> runs(c.count);
        platform::run_batches_at_once(c.count, c.at_once, [&](std::size_t b) noexcept {
            ++runs[b];
            return true;
        });
        for (std::size_t b = 0; b < c.count; ++b)
            EXPECT_EQ(runs[b], 1) << "batch " << b;
    }
}

TEST(BatchesAtOnce, AStopLeavesEveryEarlierBatchRun)
{
    for (auto const& c : kCases) {
        if (c.count < 3)
            continue;
        SCOPED_TRACE(testing::Message() << c.count << " batches, " << c.at_once << " at once");
        std::size_t const stop = c.count / 2;
        std::vector<std::atomic<int>> runs(c.count);
        platform::run_batches_at_once(c.count, c.at_once, [&](std::size_t b) noexcept {
            ++runs[b];
            return b != stop;
        });
        for (std::size_t b = 0; b <= stop; ++b)
            EXPECT_EQ(runs[b], 1) << "batch " << b;
        // One at a time, nothing after the stop is taken.
        for (std::size_t b = stop + 1; c.at_once == 1 && b < c.count; ++b)
            EXPECT_EQ(runs[b], 0) << "batch " << b;
    }
}

}
