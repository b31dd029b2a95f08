#include "runtime.hpp"

#include <algorithm>
#include <utility>

namespace app {

CommandRuntime::~CommandRuntime()
{
    wait_idle();
}

void CommandRuntime::spawn(std::move_only_function<void()> task)
{
    std::unique_lock lock(m_mutex);
    join_finished(lock);
    ++m_running;
    try {
        m_threads.emplace_back([this, task = std::move(task)]() mutable noexcept {
            // The task and what it captured die before the runtime can see it finished.
            std::exchange(task, nullptr)();
            std::lock_guard lock(m_mutex);
            m_finished.push_back(std::this_thread::get_id());
            if (--m_running == 0)
                m_idle.notify_all();
        });
    } catch (...) {
        --m_running; // no thread: nothing will report this task finished
        throw;
    }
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
    // A finished task's thread only has its exit left: joining it is short, but not under the lock.
    lock.unlock();
    for (auto& thread : done)
        thread.join();
    lock.lock();
}

void CommandRuntime::wait_idle()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [&] { return m_running == 0; });
    join_finished(lock);
}

BlockingPool::BlockingPool(std::size_t threads)
{
    if (threads == 0)
        threads = std::max<std::size_t>(2, std::thread::hardware_concurrency());
    m_threads.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { work_loop(); });
}

BlockingPool::~BlockingPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& thread : m_threads)
        thread.join();
}

void BlockingPool::post(std::move_only_function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void BlockingPool::work_loop()
{
    for (;;) {
        std::move_only_function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

}
