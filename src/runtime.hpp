#pragma once
// Where commands run. Every asynchronous command gets a thread of its own from the
// CommandRuntime, so a sign-in that waits minutes never starves other calls. CPU-heavy work is
// handed to the fixed BlockingPool and awaited; an exception escaping such a task comes back
// as its what() text, which the command reports as "... task panicked: {}".

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/expected.hpp"

namespace app {

class CommandRuntime {
public:
    CommandRuntime() = default;
    // Waits for every task still running.
    ~CommandRuntime();
    CommandRuntime(CommandRuntime const&) = delete;
    CommandRuntime& operator=(CommandRuntime const&) = delete;

    // Runs `task` on a new thread. The task must not throw: nothing would catch it.
    void spawn(std::move_only_function<void()> task);

    // Blocks until no task is running and every task's thread has ended, its thread-local
    // state (OpenSSL's among it) released: a process may end right after.
    void wait_idle();

private:
    // Threads of finished tasks, joined at the next spawn or wait.
    void join_finished(std::unique_lock<std::mutex>& lock);

    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::size_t m_running = 0;
    std::vector<std::thread> m_threads;
    std::vector<std::thread::id> m_finished;
};

class BlockingPool {
public:
    explicit BlockingPool(std::size_t threads = 0); // 0: one per core, at least 2
    ~BlockingPool();
    BlockingPool(BlockingPool const&) = delete;
    BlockingPool& operator=(BlockingPool const&) = delete;

    // Runs `work` on a pool thread and waits for it. The error is the text of an exception
    // that escaped `work`.
    template<class F>
    auto run(F&& work) -> platform::Expected<std::invoke_result_t<F&>>
    {
        using R = std::invoke_result_t<F&>;
        std::promise<platform::Expected<R>> promise;
        auto future = promise.get_future();
        post([&work, &promise]() noexcept {
            try {
                if constexpr (std::is_void_v<R>) {
                    work();
                    promise.set_value({});
                } else {
                    promise.set_value(work());
                }
            } catch (std::exception const& error) {
                promise.set_value(std::unexpected(std::string(error.what())));
            } catch (...) {
                promise.set_value(std::unexpected(std::string("unknown exception")));
            }
        });
        return future.get();
    }

private:
    // A worker waits on its own signal, so that a job can be handed to a chosen one.
    struct Worker {
        std::condition_variable wake;
        bool called = false;
    };

    void post(std::move_only_function<void()> job);
    void work_loop(Worker& self);

    std::mutex m_mutex;
    std::deque<std::move_only_function<void()>> m_jobs;
    bool m_stopping = false;
    std::vector<Worker> m_workers;
    // The idle workers, the one that went idle last at the back.
    std::vector<Worker*> m_idle;
    std::vector<std::thread> m_threads;
};

// Where the backend's events go: the window in the application, standard output in
// vestriel-cmd, a list in tests. emit() may be called from any thread.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view name, std::string payload_json) = 0;
};

}
