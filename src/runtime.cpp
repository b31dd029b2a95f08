#include "runtime.hpp"

#include <algorithm>
#include <malloc.h>
#include <utility>

namespace app {

void limit_allocator_arenas()
{
#ifdef M_ARENA_MAX
    ::mallopt(M_ARENA_MAX, static_cast<int>(std::max(2u, std::thread::hardware_concurrency())));
#endif
}

std::thread CommandRuntime::start_thread(std::move_only_function<void()> body)
{
    return std::thread(std::move(body));
}

CommandRuntime::CommandRuntime(std::size_t max_workers, StartThread start)
    : m_max_workers(std::max<std::size_t>(1, max_workers))
    , m_start(start)
{
}

CommandRuntime::~CommandRuntime()
{
    wait_idle();
}

platform::Expected<void> CommandRuntime::spawn(std::move_only_function<void()> task)
{
    std::unique_lock lock(m_mutex);
    join_finished(lock);
    try {
        m_tasks.push_back(std::move(task));
    } catch (std::exception const& error) {
        return std::unexpected(std::string(error.what()));
    }
    if (m_tasks.size() <= m_waiting) {
        m_wake.notify_one();
        return {};
    }
    if (m_workers >= m_max_workers)
        return {}; // the first worker that comes free takes it
    try {
        m_threads.push_back(m_start([this] { work_loop(); }));
        ++m_workers;
    } catch (std::exception const& error) {
        if (m_workers > 0)
            return {}; // one of those there are takes it when it comes free
        auto unrun = std::move(m_tasks.back());
        m_tasks.pop_back();
        lock.unlock(); // what the task holds is let go without the lock
        unrun = nullptr;
        return std::unexpected(std::string(error.what()));
    }
    return {};
}

void CommandRuntime::work_loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (!m_tasks.empty()) {
            auto task = std::move(m_tasks.front());
            m_tasks.pop_front();
            ++m_running;
            lock.unlock();
            // The task and what it captured die before the runtime can see it finished.
            std::exchange(task, nullptr)();
            lock.lock();
            --m_running;
            m_change.notify_all();
            continue;
        }
        if (m_retiring)
            break;
        ++m_waiting;
        m_wake.wait(lock);
        --m_waiting;
    }
    --m_workers;
    m_finished.push_back(std::this_thread::get_id());
    m_change.notify_all();
}

void CommandRuntime::join_finished(std::unique_lock<std::mutex>& lock)
{
    if (m_finished.empty())
        return;
    std::vector<std::thread> done;
    for (auto id : std::exchange(m_finished, {})) {
        auto at = std::ranges::find(m_threads, id, &std::thread::get_id);
        if (at != m_threads.end()) {
            done.push_back(std::move(*at));
            m_threads.erase(at);
        }
    }
    // An ended worker's thread only has its exit left: joining it is short, but not under the lock.
    lock.unlock();
    for (auto& thread : done)
        thread.join();
    lock.lock();
}

void CommandRuntime::wait_idle()
{
    std::unique_lock lock(m_mutex);
    m_change.wait(lock, [&] { return m_tasks.empty() && m_running == 0; });
    m_retiring = true;
    m_wake.notify_all();
    m_change.wait(lock, [&] { return m_workers == 0; });
    m_retiring = false;
    join_finished(lock);
}

BlockingPool::BlockingPool(std::size_t threads)
{
    if (threads == 0)
        threads = std::max<std::size_t>(2, std::thread::hardware_concurrency());
    m_workers = std::vector<Worker>(threads);
    m_idle.reserve(threads);
    m_threads.reserve(threads);
    for (auto& worker : m_workers)
        m_threads.emplace_back([this, &worker] { work_loop(worker); });
}

BlockingPool::~BlockingPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    for (auto& worker : m_workers)
        worker.wake.notify_one();
    for (auto& thread : m_threads)
        thread.join();
}

// A job goes to the worker that went idle last: its caches, and the memory its allocator
// arena kept from the last job, are still warm. Waking the one that waited longest would walk
// every request through every worker's cold arena.
void BlockingPool::post(std::move_only_function<void()> job)
{
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(job));
    if (m_idle.empty())
        return; // a busy worker takes it when it is done
    Worker* worker = m_idle.back();
    m_idle.pop_back();
    worker->called = true;
    worker->wake.notify_one();
}

std::size_t BlockingPool::queued()
{
    std::lock_guard lock(m_mutex);
    return m_jobs.size();
}

void BlockingPool::work_loop(Worker& self)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (!m_jobs.empty()) {
            auto job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            job = nullptr; // what the job captured goes before the worker counts as idle
            lock.lock();
            continue;
        }
        if (m_stopping)
            return;
        m_idle.push_back(&self);
        self.wake.wait(lock, [&] { return self.called || m_stopping; });
        self.called = false;
    }
}

}
