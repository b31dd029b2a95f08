#pragma once
// The process's one data-parallel pool (oneTBB), shared by the tokenizer's batches and
// k-means. A `Pool` of a given size exists for tests and benchmarks that compare thread
// counts; everything else uses `shared()`. A body handed to `for_each` must not throw.

#include <cstddef>
#include <memory>

namespace platform::parallel {

class Pool {
public:
    explicit Pool(int threads);
    ~Pool();
    Pool(Pool const&) = delete;
    Pool& operator=(Pool const&) = delete;

    int threads() const { return m_threads; }

    // Calls body(begin, end) over disjoint ranges covering [0, count); returns when all are done.
    template<class Body>
    void for_each(std::size_t count, Body&& body)
    {
        run(count, [](void* context, std::size_t begin, std::size_t end) { (*static_cast<Body*>(context))(begin, end); }, &body);
    }

private:
    using Trampoline = void (*)(void*, std::size_t, std::size_t);
    void run(std::size_t count, Trampoline trampoline, void* context);

    struct Arena;
    int m_threads;
    std::unique_ptr<Arena> m_arena;
};

// Sized to the CPUs this process may run on; created on first use, lives until exit.
Pool& shared();

}
