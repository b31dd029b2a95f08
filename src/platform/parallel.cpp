/*
 * Pool holds a oneTBB task arena with a fixed number of threads. run splits [0, count) inside that
 * arena, so the work stays on the pool's threads.
 */
#include "platform/parallel.hpp"

#include <algorithm>
#include <sched.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace platform::parallel {

struct Pool::Arena {
    tbb::task_arena arena;
};

Pool::Pool(int threads)
    : m_threads(std::max(threads, 1))
    , m_arena(std::make_unique<Arena>(Arena { tbb::task_arena(m_threads) }))
{
}

Pool::~Pool() = default;

void Pool::run(std::size_t count, Trampoline trampoline, void* context)
{
    if (count == 0)
        return;
    // With one thread or one item, the trampoline runs once over the whole range on the caller's
    // thread, without entering the arena.
    if (m_threads == 1 || count == 1) {
        trampoline(context, 0, count);
        return;
    }
    m_arena->arena.execute([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count), [&](tbb::blocked_range<std::size_t> const& range) {
            trampoline(context, range.begin(), range.end());
        });
    });
}

Pool& shared()
{
    // The size is the number of CPUs in the affinity mask, so a process limited to 4 CPUs gets 4;
    // if the mask cannot be read, the size is 1.
    static Pool pool([] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            return std::max(CPU_COUNT(&set), 1);
        return 1;
    }());
    return pool;
}

}
