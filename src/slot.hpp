#pragma once
// A value behind its own mutex: the unit of locking in AppState. The rule for holding slot
// locks is stated once, next to AppState in state.hpp.

#include <mutex>
#include <utility>

namespace app {

template<class T>
class Slot {
public:
    Slot() = default;
    explicit Slot(T value)
        : m_value(std::move(value))
    {
    }
    Slot(Slot const&) = delete;
    Slot& operator=(Slot const&) = delete;

    class Guard {
    public:
        T& operator*() { return *m_value; }
        T* operator->() { return m_value; }

    private:
        friend class Slot;
        Guard(std::mutex& mutex, T& value)
            : m_lock(mutex)
            , m_value(&value)
        {
        }
        std::unique_lock<std::mutex> m_lock;
        T* m_value;
    };

    Guard lock() { return Guard(m_mutex, m_value); }

    T copy()
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

    // Stores `value`; the old value is destroyed after the lock is released.
    void replace(T value)
    {
        {
            std::lock_guard lock(m_mutex);
            std::swap(m_value, value);
        }
    }

    // Moves the value out and leaves a default-constructed one.
    T take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_value, T {});
    }

    void clear() { replace(T {}); }

private:
    std::mutex m_mutex;
    T m_value {};
};

}
