#include "platform/ManualResetEvent.h"

#include <algorithm>

CManualResetEvent::CManualResetEvent(bool bInitiallySet) : m_bSet(bInitiallySet), m_bSetFlag(bInitiallySet) {}

void CManualResetEvent::Set()
{
    std::lock_guard lock(m_mutex);
    m_bSet = true;
    ++m_nSets;
    m_bSetFlag.store(true, std::memory_order_release);
    m_cv.notify_all();
    for (tWaiter* pWaiter : m_waiters) {
        std::lock_guard waiterLock(pWaiter->mutex);
        pWaiter->bSignalled = true;
        pWaiter->cv.notify_all();
    }
}

void CManualResetEvent::Reset()
{
    std::lock_guard lock(m_mutex);
    m_bSet = false;
    m_bSetFlag.store(false, std::memory_order_release);
}

void CManualResetEvent::Wait() const
{
    WaitFor(std::chrono::milliseconds(-1));
}

bool CManualResetEvent::WaitFor(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // A Set releases the threads waiting at that moment even when the event
    // is reset again before they wake: a paused worker that is resumed and
    // at once paused again must go through its check once more, not stay in
    // the old wait while the GUI thread waits for it to report the new pause.
    const unsigned nSets = m_nSets;
    auto released = [&] { return m_bSet || m_nSets != nSets; };
    if (timeout.count() < 0) {
        m_cv.wait(lock, released);
        return true;
    }
    return m_cv.wait_for(lock, timeout, released);
}

void CManualResetEvent::AddWaiter(tWaiter* pWaiter) const
{
    std::lock_guard lock(m_mutex);
    m_waiters.push_back(pWaiter);
}

void CManualResetEvent::RemoveWaiter(tWaiter* pWaiter) const
{
    std::lock_guard lock(m_mutex);
    m_waiters.erase(std::remove(m_waiters.begin(), m_waiters.end(), pWaiter), m_waiters.end());
}

int CManualResetEvent::WaitForAny(std::span<const CManualResetEvent* const> events, std::chrono::milliseconds timeout)
{
    if (events.empty())
        return -1;

    // Register first, then test: a Set that comes between the test and the
    // wait marks the waiter, so it is never missed.
    tWaiter waiter;
    for (const CManualResetEvent* pEvent : events)
        pEvent->AddWaiter(&waiter);

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int nFound = -1;
    for (;;) {
        for (size_t i = 0; i < events.size(); ++i) {
            if (events[i]->IsSet()) {
                nFound = static_cast<int>(i);
                break;
            }
        }
        if (nFound >= 0)
            break;
        std::unique_lock lock(waiter.mutex);
        if (timeout.count() < 0) {
            waiter.cv.wait(lock, [&] { return waiter.bSignalled; });
        } else if (!waiter.cv.wait_until(lock, deadline, [&] { return waiter.bSignalled; })) {
            break;
        }
        waiter.bSignalled = false;
    }

    for (const CManualResetEvent* pEvent : events)
        pEvent->RemoveWaiter(&waiter);
    return nFound;
}
