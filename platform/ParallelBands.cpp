#include "platform/ParallelBands.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

void RunParallelBands(int nBands, int nThreads, const std::function<void(int, int)>& band,
                      const std::function<void(int)>& afterBand)
{
    if (nBands <= 0)
        return;
    nThreads = std::clamp(nThreads, 1, nBands);
    std::atomic<int> nNext{0};
    std::atomic<int> nFinished{0};
    std::atomic<bool> bFailed{false};
    std::mutex mutex;
    std::exception_ptr pError;

    // Called in a handler: keeps the first exception and stops the bands.
    auto recordError = [&] {
        std::lock_guard lock(mutex);
        if (!pError)
            pError = std::current_exception();
        bFailed.store(true, std::memory_order_relaxed);
    };

    // Runs one band; false when no band is left or one has failed.
    auto runOne = [&](int nThread) {
        if (bFailed.load(std::memory_order_relaxed))
            return false;
        const int i = nNext.fetch_add(1, std::memory_order_relaxed);
        if (i >= nBands)
            return false;
        try {
            band(i, nThread);
        } catch (...) {
            recordError();
            return false;
        }
        nFinished.fetch_add(1, std::memory_order_acq_rel);
        return true;
    };

    std::vector<std::thread> helpers;
    helpers.reserve(static_cast<std::size_t>(nThreads - 1));
    for (int i = 1; i < nThreads; ++i) {
        try {
            helpers.emplace_back([&runOne, i] {
                while (runOne(i)) {
                }
            });
        } catch (const std::system_error&) {
            break;  // the threads there are take every band
        }
    }
    while (runOne(0)) {
        if (afterBand) {
            try {
                afterBand(nFinished.load(std::memory_order_acquire));
            } catch (...) {
                recordError();
            }
        }
    }
    for (std::thread& t : helpers)
        t.join();
    if (pError)
        std::rethrow_exception(pError);
}

int ThreadsForBytes(unsigned long long nBytes, unsigned long long nBytesPerThread, int nMax)
{
    const unsigned long long nWanted = nBytesPerThread ? nBytes / nBytesPerThread + 1 : 1;
    const int nProcessors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return static_cast<int>(std::clamp<unsigned long long>(nWanted, 1, static_cast<unsigned long long>(
                                                                          std::max(1, std::min(nMax, nProcessors)))));
}
