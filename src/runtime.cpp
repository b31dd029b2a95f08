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
    {
        std::lock_guard lock(m_mutex);
        ++m_running;
    }
    std::thread([this, task = std::move(task)]() mutable noexcept {
        // The task and what it captured die before the runtime can see it finished.
        std::exchange(task, nullptr)();
        std::lock_guard lock(m_mutex);
        if (--m_running == 0)
            m_idle.notify_all();
    }).detach();
}

void CommandRuntime::wait_idle()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [&] { return m_running == 0; });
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
