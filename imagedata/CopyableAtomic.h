#pragma once

#include <atomic>

// An atomic value that can still be copied with the object holding it, for
// small caches that readers on several threads fill without a lock (a
// mask's rectangle test, a row cursor). Loads acquire and stores release,
// so a value published after the data it describes is seen after it.
// Copying is not atomic as a whole: copy only objects no other thread uses.
template <class T>
class CCopyableAtomic {
public:
    CCopyableAtomic() noexcept : m_value(T{}) {}
    CCopyableAtomic(T value) noexcept : m_value(value) {}
    CCopyableAtomic(const CCopyableAtomic& other) noexcept : m_value(other.Load()) {}
    CCopyableAtomic& operator=(const CCopyableAtomic& other) noexcept
    {
        Store(other.Load());
        return *this;
    }
    CCopyableAtomic& operator=(T value) noexcept
    {
        Store(value);
        return *this;
    }
    operator T() const noexcept { return Load(); }

    T Load() const noexcept { return m_value.load(std::memory_order_acquire); }
    void Store(T value) noexcept { m_value.store(value, std::memory_order_release); }
    T LoadRelaxed() const noexcept { return m_value.load(std::memory_order_relaxed); }
    void StoreRelaxed(T value) noexcept { m_value.store(value, std::memory_order_relaxed); }

private:
    std::atomic<T> m_value;
};
