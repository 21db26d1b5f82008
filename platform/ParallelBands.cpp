/*
 * Spreads numbered bands of work over several threads and brings the first failure back to the
 * calling thread. RunParallelBands hands out band indices from a shared atomic counter and leaves
 * starting, joining and rethrowing to RunOnThreads, with the calling thread working as thread 0
 * beside the helpers. Errors from both sides meet in one CFirstError, which is read for the
 * rethrow only after the join. ThreadsForBytes stands apart and only computes a thread count.
 */
#include "platform/ParallelBands.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// The first exception of a run, from whichever thread.
class CFirstError {
public:
    // Called in a handler.
    void Keep()
    {
        std::lock_guard lock(m_Mutex);
        // The lock makes this test and the assignment one step, so when two threads fail together
        // the later exception is dropped.
        if (!m_pError)
            m_pError = std::current_exception();
        m_bFailed.store(true, std::memory_order_release);
    }
    bool Failed() const { return m_bFailed.load(std::memory_order_acquire); }
    void Rethrow()
    {
        // Reads m_pError without the lock, so every helper must have been joined before.
        if (m_pError)
            std::rethrow_exception(m_pError);
    }

private:
    std::mutex m_Mutex;
    std::exception_ptr m_pError;
    std::atomic<bool> m_bFailed{false};
};

// The helper threads of one run, joined when the run ends whichever way.
class CHelpers {
public:
    explicit CHelpers(std::size_t n) { m_Threads.reserve(n); }
    CHelpers(const CHelpers&) = delete;
    CHelpers& operator=(const CHelpers&) = delete;
    // Destroying a joinable std::thread ends the program; after an explicit Join() this one finds
    // nothing left to join.
    ~CHelpers() { Join(); }
    void Join()
    {
        for (std::thread& t : m_Threads)
            if (t.joinable())
                t.join();
    }
    std::vector<std::thread> m_Threads;
};

}  // namespace

int RunOnThreads(int nHelpers, const std::function<void(int)>& helper, const std::function<void(int)>& caller,
                 int nFailThreadStart)
{
    nHelpers = std::max(0, nHelpers);
    // Outlives the block below, because the helpers hold a reference to it until they are joined.
    CFirstError error;
    int nStarted = 0;
    {
        CHelpers helpers(static_cast<std::size_t>(nHelpers));
        for (int i = 0; i < nHelpers; ++i) {
            try {
                if (i == nFailThreadStart)
                    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
                helpers.m_Threads.emplace_back([&helper, &error, i] {
                    try {
                        helper(i);
                    } catch (...) {
                        error.Keep();
                    }
                });
            } catch (const std::system_error&) {
                break;  // the threads there are do the work
            }
        }
        nStarted = static_cast<int>(helpers.m_Threads.size());
        try {
            if (caller)
                caller(nStarted);
        } catch (...) {
            error.Keep();
        }
        helpers.Join();
    }
    error.Rethrow();
    return nStarted;
}

void RunParallelBands(int nBands, int nThreads, const std::function<void(int, int)>& band,
                      const std::function<void(int)>& afterBand, int nFailThreadStart)
{
    if (nBands <= 0)
        return;
    nThreads = std::clamp(nThreads, 1, nBands);
    std::atomic<int> nNext{0};
    std::atomic<int> nFinished{0};
    std::atomic<bool> bStop{false};

    // Runs one band; false when no band is left or one has failed. A band's
    // exception stops the others and goes on to the runner.
    auto runOne = [&](int nThread) {
        if (bStop.load(std::memory_order_relaxed))
            return false;
        // Each call draws a different index, so no band runs twice. The counter may pass nBands:
        // with 4 bands and 2 threads, 4 and 5 are drawn and refused.
        const int i = nNext.fetch_add(1, std::memory_order_relaxed);
        if (i >= nBands)
            return false;
        try {
            band(i, nThread);
        } catch (...) {
            bStop.store(true, std::memory_order_relaxed);
            throw;
        }
        nFinished.fetch_add(1, std::memory_order_acq_rel);
        return true;
    };
    RunOnThreads(
        nThreads - 1,
        [&](int nHelper) {
            while (runOne(nHelper + 1)) {
            }
        },
        [&](int) {
            try {
                while (runOne(0)) {
                    if (afterBand)
                        afterBand(nFinished.load(std::memory_order_acquire));
                }
            } catch (...) {
                // An exception from afterBand has not gone through runOne's handler; without this
                // the helpers would work through all remaining bands before the join.
                bStop.store(true, std::memory_order_relaxed);
                throw;
            }
        },
        nFailThreadStart);
}

int ThreadsForBytes(unsigned long long nBytes, unsigned long long nBytesPerThread, int nMax)
{
    // With 4 bytes per thread, 7 bytes give 2 and 8 give 3; a zero divisor gives 1.
    const unsigned long long nWanted = nBytesPerThread ? nBytes / nBytesPerThread + 1 : 1;
    // hardware_concurrency() may return 0 when the number is unknown.
    const int nProcessors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return static_cast<int>(std::clamp<unsigned long long>(
        nWanted, 1, static_cast<unsigned long long>(std::max(1, std::min(nMax, nProcessors)))));
}
