#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <vector>

// An event that stays set until it is reset: every waiter that finds it set
// goes on, however many there are. Workers and the GUI thread use these to
// pause, resume, terminate and report that a job has finished.
class CManualResetEvent {
public:
    explicit CManualResetEvent(bool bInitiallySet = false);
    CManualResetEvent(const CManualResetEvent&) = delete;
    CManualResetEvent& operator=(const CManualResetEvent&) = delete;

    void Set();
    void Reset();
    // A poll without a lock: workers call it between steps, from many
    // threads at once.
    bool IsSet() const { return m_bSetFlag.load(std::memory_order_acquire); }

    // Blocks until the event is set. A thread waiting when the event is set
    // is released even if the event is reset before it wakes.
    void Wait() const;
    // Blocks until the event is set (as Wait) or the time-out passes; true
    // when released by a Set.
    bool WaitFor(std::chrono::milliseconds timeout) const;

    // Blocks until any of the events is set and returns the lowest index of
    // those that are set; returns -1 when the time-out passes first. A
    // negative time-out waits for ever. An empty list returns -1 at once.
    static int WaitForAny(std::span<const CManualResetEvent* const> events,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

private:
    // One caller of WaitForAny, registered with each event it waits on.
    struct tWaiter {
        std::mutex mutex;
        std::condition_variable cv;
        bool bSignalled = false;
    };
    void AddWaiter(tWaiter* pWaiter) const;
    void RemoveWaiter(tWaiter* pWaiter) const;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    bool m_bSet;
    unsigned m_nSets = 0;  // counts the Sets, for the waiters to see one
    // m_bSet for polling, written under the mutex with it.
    std::atomic<bool> m_bSetFlag;
    mutable std::vector<tWaiter*> m_waiters;
};
