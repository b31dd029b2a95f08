#pragma once
// Where commands run. Asynchronous commands run on the CommandRuntime's workers, a set that
// grows on demand up to a bound: a sign-in that waits minutes holds one worker and never
// starves other calls, while a storm of calls is queued instead of given a thread each (every
// thread that allocates keeps an allocator arena of its own). CPU-heavy work is handed to the
// fixed BlockingPool and awaited; an exception escaping such a task comes back as its what()
// text, which the command reports as "... task panicked: {}".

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
    // How a worker's thread is started; it throws (std::system_error) when it cannot be.
    using StartThread = std::thread (*)(std::move_only_function<void()> body);
    static std::thread start_thread(std::move_only_function<void()> body);

    // Workers at most: well above the calls the UI makes at once (a few of them may wait for
    // the network for minutes), well below one per call of a storm.
    static constexpr std::size_t kMaxWorkers = 32;

    explicit CommandRuntime(std::size_t max_workers = kMaxWorkers, StartThread start = start_thread);
    // Waits for every task still queued or running.
    ~CommandRuntime();
    CommandRuntime(CommandRuntime const&) = delete;
    CommandRuntime& operator=(CommandRuntime const&) = delete;

    // Queues `task` for a worker: an idle one, else a new one while fewer than the bound
    // exist, else the first that comes free. The task must not throw: nothing would catch it.
    // Fails, with the task dropped unrun, only when no worker exists and none can be started;
    // the error is the system's text.
    platform::Expected<void> spawn(std::move_only_function<void()> task);

    // Blocks until no task is queued or running and every worker's thread has ended, its
    // thread-local state (OpenSSL's among it) released: a process may end right after. Later
    // tasks start new workers.
    void wait_idle();

private:
    void work_loop();
    // Threads of workers that ended, joined at the next spawn or wait.
    void join_finished(std::unique_lock<std::mutex>& lock);

    std::size_t const m_max_workers;
    StartThread const m_start;
    std::mutex m_mutex;
    std::condition_variable m_wake;   // a task was queued, or the workers are to end
    std::condition_variable m_change; // a task finished, or a worker ended
    std::deque<std::move_only_function<void()>> m_tasks;
    std::size_t m_running = 0; // tasks being run
    std::size_t m_waiting = 0; // workers waiting for a task
    std::size_t m_workers = 0; // workers whose loop has not ended
    bool m_retiring = false;   // idle workers end instead of waiting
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

    // Jobs posted and not yet taken by a worker, at the moment of the call.
    std::size_t queued();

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

// glibc gives a thread that meets another in the allocator an arena of its own, up to eight
// per core, and every arena keeps memory freed into it for later: under a storm of calls the
// arenas, not the data, set the resident size. Caps them at one per core (at least two). Call
// first thing, before any thread starts.
void limit_allocator_arenas();

// Where the backend's events go: the window in the application, standard output in
// vestriel-cmd, a list in tests. emit() may be called from any thread.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view name, std::string payload_json) = 0;
};

}
