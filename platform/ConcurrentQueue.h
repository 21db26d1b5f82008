#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

// A first-in first-out queue that any number of threads may push to and pop
// from. Pops never block: a consumer waits on an event of its own.
template <class T>
class CConcurrentQueue {
public:
    void Push(T value)
    {
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(value));
    }

    // Appends the items in order, under one lock.
    template <class Container>
    void PushAll(Container&& items)
    {
        std::lock_guard lock(m_mutex);
        for (auto& item : items)
            m_items.push_back(std::move(item));
    }

    // The oldest item, or nothing when the queue is empty.
    std::optional<T> TryPop()
    {
        std::lock_guard lock(m_mutex);
        if (m_items.empty())
            return std::nullopt;
        T value = std::move(m_items.front());
        m_items.pop_front();
        return value;
    }

    // Moves every queued item, oldest first, to the end of out; returns how
    // many. Lets a consumer empty the queue with one lock.
    template <class Container>
    std::size_t PopAll(Container& out)
    {
        std::lock_guard lock(m_mutex);
        const std::size_t n = m_items.size();
        for (T& item : m_items)
            out.push_back(std::move(item));
        m_items.clear();
        return n;
    }

    bool IsEmpty() const
    {
        std::lock_guard lock(m_mutex);
        return m_items.empty();
    }

private:
    mutable std::mutex m_mutex;
    std::deque<T> m_items;
};
