#pragma once
// A value behind its own mutex: the unit of locking in AppState. The rule for holding slot
// locks is stated once, next to AppState in state.hpp.

#include <memory>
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

// A value that is replaced whole and only read otherwise, lent to readers instead of copied:
// a reader keeps the value it was lent alive, also across a later replace. Never empty.
template<class T>
class SharedSlot {
public:
    SharedSlot()
        : m_value(std::make_shared<T const>())
    {
    }
    SharedSlot(SharedSlot const&) = delete;
    SharedSlot& operator=(SharedSlot const&) = delete;

    std::shared_ptr<T const> share()
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

    T copy() { return *share(); }

    // The slot held locked: a command checks that it still holds the value it was lent and
    // stores what it made of it, with no replace in between. The old value is let go after
    // the lock is released.
    class Held {
    public:
        // Whether the stored value is the very one that was lent (not an equal one).
        bool holds(std::shared_ptr<T const> const& lent) const { return m_slot->m_value == lent; }

        std::shared_ptr<T const> replace(T value)
        {
            auto stored = std::make_shared<T const>(std::move(value));
            m_old = std::exchange(m_slot->m_value, stored);
            return stored;
        }

    private:
        friend class SharedSlot;
        explicit Held(SharedSlot& slot)
            : m_slot(&slot)
            , m_lock(slot.m_mutex)
        {
        }
        SharedSlot* m_slot;
        std::shared_ptr<T const> m_old; // destroyed after m_lock is released
        std::unique_lock<std::mutex> m_lock;
    };

    Held hold() { return Held(*this); }

    // Stores `value` and lends it; the old one is let go after the lock is released (and
    // destroyed then unless a reader still holds it).
    std::shared_ptr<T const> replace(T value)
    {
        auto stored = std::make_shared<T const>(std::move(value));
        auto old = stored;
        {
            std::lock_guard lock(m_mutex);
            std::swap(m_value, old);
        }
        return stored;
    }

    void clear() { replace(T {}); }

private:
    std::mutex m_mutex;
    std::shared_ptr<T const> m_value;
};

}
