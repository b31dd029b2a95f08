#pragma once
// Model batches run several at once on one session: some steps of a run use the calling thread
// alone, and the other runs' matrix products fill the cores meanwhile. Up to `at_once` threads
// (the caller one of them) each take the next batch in order; once a batch returns false no
// thread takes another, and the batches already taken run to their end, so every batch before
// the first that stopped has run. A batch must not throw. Returns when every taken batch is done.
// And how many rows of a batch one run may hold, by the memory of its attention scores.
//   platform::run_batches_at_once(batches.size(), 4, [&](std::size_t b) noexcept { return run(b); });
//   auto rows = platform::rows_per_run(32, 256);   // 8

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

// Token pairs of one run's attention: its scores are rows x heads x seq x seq floats, 64 times
// as many for a 512-token row as for a 64-token one, and several runs at once each hold theirs.
// 2^19 pairs are 8 rows of 256 tokens or 2 of 512 (24 MB a score tensor with 12 heads), and runs
// of that size are as fast per token as larger ones.
inline constexpr std::size_t kRunTokenPairs = std::size_t { 1 } << 19;

// The most of `rows` rows, padded to `seq` tokens, one run may hold (at least one).
constexpr std::size_t rows_per_run(std::size_t rows, std::size_t seq)
{
    std::size_t const pairs = seq * seq;
    return std::clamp<std::size_t>(pairs == 0 ? rows : kRunTokenPairs / pairs, 1, std::max<std::size_t>(rows, 1));
}

template<class Batch>
void run_batches_at_once(std::size_t count, std::size_t at_once, Batch&& batch)
{
    static_assert(noexcept(batch(std::size_t {})), "a batch must not throw");
    std::atomic<std::size_t> next = 0;
    std::atomic<bool> stopped = false;
    auto work = [&] {
        for (std::size_t b = 0; !stopped && (b = next++) < count;) {
            if (!batch(b))
                stopped = true;
        }
    };
    std::vector<std::jthread> helpers;
    try {
        for (std::size_t i = 1; i < std::min(at_once, count); ++i)
            helpers.emplace_back(work);
    } catch (std::system_error const&) {
        // Fewer threads: the batches still all run.
    }
    work();
}

}
