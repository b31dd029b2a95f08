#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "dispatcher.hpp"
#include "runtime.hpp"
#include "support/harness.hpp"

namespace {

std::atomic<int> g_made { 0 };
std::atomic<int> g_released { 0 };

// Stands for a library's per-thread state (OpenSSL keeps its own so): released as the thread ends.
struct SlowThreadState {
    SlowThreadState() { ++g_made; }
    ~SlowThreadState()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ++g_released;
    }
};

// A process may end right after wait_idle: by then every worker's thread must have released
// its thread-local state, or leak checkers at exit see it half-freed.
TEST(CommandRuntime, WaitIdleOutlastsEachTasksThreadLocalState)
{
    g_made = 0;
    g_released = 0;
    app::CommandRuntime runtime;
    for (int i = 0; i < 3; ++i) {
        runtime.spawn([] {
            thread_local SlowThreadState state;
            (void)state;
        });
    }
    runtime.wait_idle();
    EXPECT_GE(g_made.load(), 1);
    EXPECT_EQ(g_released.load(), g_made.load());

    // Later tasks start new workers, and the runtime goes on working.
    std::atomic<int> ran { 0 };
    for (int i = 0; i < 20; ++i)
        runtime.spawn([&] { ++ran; });
    runtime.wait_idle();
    EXPECT_EQ(ran.load(), 20);
}

// Tasks beyond the bound wait for a worker to come free, and all of them run.
TEST(CommandRuntime, NoMoreWorkersThanTheBound)
{
    constexpr int kTasks = 7;
    std::latch two_started(2);
    std::latch release(1);
    std::atomic<int> running { 0 }, most { 0 }, finished { 0 };
    app::CommandRuntime runtime(2);
    for (int i = 0; i < kTasks; ++i) {
        runtime.spawn([&, i] {
            int now = ++running;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            if (i < 2) {
                two_started.count_down();
                release.wait();
            }
            --running;
            ++finished;
        });
    }
    two_started.wait();
    EXPECT_EQ(finished.load(), 0); // the other five are queued behind the two
    release.count_down();
    runtime.wait_idle();
    EXPECT_EQ(finished.load(), kTasks);
    EXPECT_EQ(most.load(), 2);
}

std::atomic<int> g_threads_left { 0 };

// Starts as many threads as g_threads_left allows, then fails as the system does when it is
// out of threads or memory.
std::thread start_while_allowed(std::move_only_function<void()> body)
{
    if (g_threads_left-- <= 0)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
}

TEST(CommandRuntime, AWorkerThatCannotStart)
{
    // With no worker at all, the task is refused and dropped unrun.
    g_threads_left = 0;
    app::CommandRuntime none(4, start_while_allowed);
    bool ran = false;
    auto refused = none.spawn([&] { ran = true; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::make_error_code(std::errc::resource_unavailable_try_again).message());
    none.wait_idle();
    EXPECT_FALSE(ran);

    // With one worker busy, the task waits for it instead.
    g_threads_left = 1;
    app::CommandRuntime one(4, start_while_allowed);
    std::latch release(1);
    std::atomic<int> finished { 0 };
    EXPECT_TRUE(one.spawn([&] {
        release.wait();
        ++finished;
    }));
    EXPECT_TRUE(one.spawn([&] { ++finished; }));
    release.count_down();
    one.wait_idle();
    EXPECT_EQ(finished.load(), 2);
}

// A call whose task cannot be started is answered with its command's error; the process, and
// the next call once threads can be started again, go on.
TEST(Dispatcher, ACallThatCannotStartIsAnswered)
{
    struct Case {
        char const* command;
        char const* arguments;
        char const* reply;
    };
    constexpr Case kCases[] = {
        { "scrub_emails", "{}", "Scrub error: scrub_emails could not be started: Resource temporarily unavailable" },
        { "deduplicate_emails", "{}", "Dedup error: deduplicate_emails could not be started: Resource temporarily unavailable" },
        { "ingest_mbox", R"({"path":"/nonexistent"})", "IO error: ingest_mbox could not be started: Resource temporarily unavailable" },
    };
    testing_support::Backend backend; // its state and pools; the calls go through a runtime that cannot start threads
    app::CommandRuntime runtime(4, start_while_allowed);
    app::Dispatcher dispatcher(backend.context(), runtime);
    for (auto const& c : kCases) {
        SCOPED_TRACE(c.command);
        g_threads_left = 0;
        std::optional<app::Reply> reply;
        EXPECT_TRUE(dispatcher.handle(c.command, platform::json::parse_strict(c.arguments).value(),
            [&](app::Reply r) noexcept { reply = std::move(r); }));
        ASSERT_TRUE(reply); // answered before handle() returned
        EXPECT_EQ(*reply, (app::Reply { app::Reply::Kind::Error, c.reply }));
    }
    g_threads_left = 1;
    testing_support::ReplyWaiter waiter;
    EXPECT_TRUE(dispatcher.handle("get_scrubbed_emails", platform::json::Value::object(), waiter.responder()));
    EXPECT_EQ(waiter.wait(), (app::Reply { app::Reply::Kind::Ok, "[]" }));
    runtime.wait_idle();
}

// A responder that throws while delivering its reply ends neither the process nor the
// dispatcher; the calls after it are answered.
TEST(Dispatcher, AThrowingResponderEndsNothing)
{
    testing_support::Backend backend;
    constexpr char const* kCommands[] = { "get_app_config", "get_scrubbed_emails", "scrub_emails" };
    std::atomic<int> thrown { 0 };
    for (auto const* name : kCommands) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(backend.dispatcher().handle(name, platform::json::Value::object(), [&](app::Reply) {
            ++thrown;
            throw std::runtime_error("the page went away");
        }));
    }
    backend.runtime().wait_idle();
    EXPECT_EQ(thrown.load(), 3);
    EXPECT_EQ(backend.call("get_scrubbed_emails"), (app::Reply { app::Reply::Kind::Ok, "[]" }));
}

}
