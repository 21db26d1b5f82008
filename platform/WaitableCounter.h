#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// A counter that one thread sets and others wait on until it reaches a
// value: the hand-off between threads that take turns in microseconds.
// Setting it costs one atomic store unless it reaches the value a sleeper
// waits for. A waiter may watch it for a while before it sleeps on a
// condition variable until the counter reaches its value or the wait is
// stopped: waking a sleeping thread can take far longer than the unit of
// work it waits for (hundreds of microseconds on a virtual machine), so a
// thread on the critical path of a wavefront watches for about as long as a
// unit takes.
//
// The counter sits on a cache line of its own, so that counters kept side
// by side for neighbouring threads do not slow each other down.
class alignas(64) CWaitableCounter {
public:
    CWaitableCounter();
    CWaitableCounter(const CWaitableCounter&) = delete;
    CWaitableCounter& operator=(const CWaitableCounter&) = delete;

    int Get() const { return m_n.load(std::memory_order_acquire); }

    // Sets the value and wakes the sleepers that wait for it. Whatever the
    // caller wrote before is visible to a waiter that sees the new value.
    void Set(int n);

    // Waits until the value is at least n, or until stop is set; true when
    // the value was reached. The waiter watches the counter for up to watch
    // before it sleeps. Stoppers set stop and then call Wake.
    bool WaitAtLeast(int n, const std::atomic<bool>& stop,
                     std::chrono::microseconds watch = std::chrono::microseconds(0)) const;

    // Wakes every sleeper to look at its stop flag again.
    void Wake() const;

private:
    std::atomic<int> m_n{0};
    // The lowest value a sleeper waits for; above every value when none sleeps.
    mutable std::atomic<int> m_nWakeAt;
    mutable std::mutex m_Mutex;
    mutable std::condition_variable m_Cv;
};
