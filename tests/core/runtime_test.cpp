#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "runtime.hpp"

namespace {

std::atomic<int> g_released { 0 };

// Stands for a library's per-thread state (OpenSSL keeps its own so): released as the thread ends.
struct SlowThreadState {
    ~SlowThreadState()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ++g_released;
    }
};

// A process may end right after wait_idle: by then every task's thread must have released its
// thread-local state, or leak checkers at exit see it half-freed.
TEST(CommandRuntime, WaitIdleOutlastsEachTasksThreadLocalState)
{
    g_released = 0;
    app::CommandRuntime runtime;
    for (int i = 0; i < 3; ++i) {
        runtime.spawn([] {
            thread_local SlowThreadState state;
            (void)state;
        });
    }
    runtime.wait_idle();
    EXPECT_EQ(g_released.load(), 3);

    // Threads of earlier tasks are joined as new ones start, and the runtime goes on working.
    std::atomic<int> ran { 0 };
    for (int i = 0; i < 20; ++i)
        runtime.spawn([&] { ++ran; });
    runtime.wait_idle();
    EXPECT_EQ(ran.load(), 20);
}

}
