#include "platform/ParallelBands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

TEST(ParallelBandsThreads, EveryBandOnceAndProgressFromTheCaller)
{
    struct tCase {
        int nBands, nThreads;
    };
    for (const tCase c : {tCase{0, 4}, tCase{1, 4}, tCase{7, 1}, tCase{50, 4}, tCase{3, 16}}) {
        std::vector<std::atomic<int>> runs(static_cast<size_t>(std::max(c.nBands, 1)));
        std::atomic<bool> bThreadInRange{true};
        const std::thread::id caller = std::this_thread::get_id();
        int nLastDone = 0;
        bool bProgressOnCaller = true, bProgressRises = true;
        RunParallelBands(
            c.nBands, c.nThreads,
            [&](int nBand, int nThread) {
                runs[static_cast<size_t>(nBand)].fetch_add(1);
                if (nThread < 0 || nThread >= std::max(1, std::min(c.nThreads, c.nBands)))
                    bThreadInRange = false;
            },
            [&](int nDone) {
                bProgressOnCaller &= std::this_thread::get_id() == caller;
                bProgressRises &= nDone > nLastDone && nDone <= c.nBands;
                nLastDone = nDone;
            });
        for (int i = 0; i < c.nBands; ++i)
            EXPECT_EQ(runs[static_cast<size_t>(i)].load(), 1) << c.nBands << " bands, band " << i;
        EXPECT_TRUE(bThreadInRange.load());
        EXPECT_TRUE(bProgressOnCaller);
        EXPECT_TRUE(bProgressRises);
    }
}

TEST(ParallelBandsThreads, AFailingBandStopsTheRestAndIsRethrown)
{
    for (const int nThreads : {1, 4}) {
        std::atomic<int> nRun{0};
        EXPECT_THROW(RunParallelBands(1000, nThreads,
                                      [&](int nBand, int) {
                                          nRun.fetch_add(1);
                                          if (nBand == 3)
                                              throw std::runtime_error("band 3");
                                      }),
                     std::runtime_error);
        // On one thread the bands after the failing one are never taken.
        if (nThreads == 1) {
            EXPECT_EQ(nRun.load(), 4);
        }
    }
}

TEST(ParallelBands, ThreadsForBytes)
{
    EXPECT_EQ(ThreadsForBytes(0, 1 << 20, 8), 1);
    EXPECT_EQ(ThreadsForBytes(100, 0, 8), 1);
    const int nProcessors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    EXPECT_EQ(ThreadsForBytes(3u << 20, 1 << 20, 8), std::min(4, nProcessors));
    EXPECT_EQ(ThreadsForBytes(1ull << 40, 1 << 20, 8), std::min(8, nProcessors));
}
