#include "platform/WaitableCounter.h"

#include <chrono>
#include <limits>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <immintrin.h>
#endif

namespace {

// Tells the processor that this is a wait loop: it slows the loop down and
// leaves the core's resources to its other hardware thread.
inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
    _mm_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

}  // namespace

CWaitableCounter::CWaitableCounter() : m_nWakeAt(std::numeric_limits<int>::max()) {}

void CWaitableCounter::Set(int n)
{
    m_n.store(n, std::memory_order_seq_cst);
    // A sleeper lowers the wake-up value before it looks at the counter for
    // the last time; with both orders sequentially consistent, either it
    // sees the new value or this sees its wake-up value.
    if (n >= m_nWakeAt.load(std::memory_order_seq_cst)) {
        std::lock_guard lock(m_Mutex);
        m_nWakeAt.store(std::numeric_limits<int>::max(), std::memory_order_seq_cst);
        m_Cv.notify_all();
    }
}

bool CWaitableCounter::WaitAtLeast(int n, const std::atomic<bool>& stop, std::chrono::microseconds watch) const
{
    if (m_n.load(std::memory_order_acquire) >= n)
        return true;
    const auto tEnd = std::chrono::steady_clock::now() + watch;
    for (int i = 1; watch.count() > 0; ++i) {
        CpuRelax();
        if (m_n.load(std::memory_order_acquire) >= n)
            return true;
        if (stop.load(std::memory_order_relaxed))
            return false;
        if ((i & 31) == 0 && std::chrono::steady_clock::now() >= tEnd)
            break;
    }
    std::unique_lock lock(m_Mutex);
    for (;;) {
        // Every sleeper wakes when the counter reaches the lowest wake-up
        // value; those still short of theirs lower it again.
        if (n < m_nWakeAt.load(std::memory_order_relaxed))
            m_nWakeAt.store(n, std::memory_order_seq_cst);
        if (m_n.load(std::memory_order_seq_cst) >= n)
            return true;
        if (stop.load(std::memory_order_seq_cst))
            return false;
        m_Cv.wait(lock);
    }
}

void CWaitableCounter::Wake() const
{
    std::lock_guard lock(m_Mutex);
    m_Cv.notify_all();
}
