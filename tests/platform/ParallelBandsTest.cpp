/*
 * Runs the band scheduler, the thread runner and the thread-count rule with real threads and
 * checks what a caller can rely on. Work callbacks touch atomics only, since they may run on
 * several threads at once, while the plain variables are written in the progress and caller
 * callbacks, which are to run on the calling thread. Results are read after the call returns, when
 * the helpers must have been joined. The optional last argument makes helper starts fail from a
 * given index on.
 */
#include "platform/ParallelBands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

TEST(ParallelBandsThreads, EveryBandOnceAndProgressFromTheCaller)
{
    // The cases cover no bands, a single band, one thread, more bands than threads and more
    // threads than bands.
    struct tCase {
        int nBands, nThreads;
    };
    for (const tCase c : {tCase{0, 4}, tCase{1, 4}, tCase{7, 1}, tCase{50, 4}, tCase{3, 16}}) {
        // One spare counter keeps the vector non-empty when there are no bands.
        std::vector<std::atomic<int>> runs(static_cast<size_t>(std::max(c.nBands, 1)));
        std::atomic<bool> bThreadInRange{true};
        const std::thread::id caller = std::this_thread::get_id();
        int nLastDone = 0;
        bool bProgressOnCaller = true, bProgressRises = true;
        RunParallelBands(
            c.nBands, c.nThreads,
            [&](int nBand, int nThread) {
                runs[static_cast<size_t>(nBand)].fetch_add(1);
                // Thread numbers stay below the smaller of threads and bands, but at least one is
                // allowed: 3 bands on 16 threads may use numbers 0 to 2.
                if (nThread < 0 || nThread >= std::max(1, std::min(c.nThreads, c.nBands)))
                    bThreadInRange = false;
            },
            [&](int nDone) {
                bProgressOnCaller &= std::this_thread::get_id() == caller;
                // Progress must rise strictly but may skip values: 3 then 7 passes for 50 bands, 7
                // then 7 fails. A final report of all bands is not demanded.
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
            // Bands 0, 1, 2 and the throwing 3 have run, which makes 4. With four threads the
            // count depends on timing, so it is not checked.
            EXPECT_EQ(nRun.load(), 4);
        }
    }
}

TEST(ParallelBands, ThreadsForBytes)
{
    // No data, or a zero share per thread, still gives one thread.
    EXPECT_EQ(ThreadsForBytes(0, 1 << 20, 8), 1);
    EXPECT_EQ(ThreadsForBytes(100, 0, 8), 1);
    // hardware_concurrency may return 0 when the number is unknown.
    const int nProcessors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // 3 MiB at 1 MiB per thread allows 4, one more than the quotient; the processor count can
    // lower that. In the next line the limit of 8 applies first.
    EXPECT_EQ(ThreadsForBytes(3u << 20, 1 << 20, 8), std::min(4, nProcessors));
    EXPECT_EQ(ThreadsForBytes(1ull << 40, 1 << 20, 8), std::min(8, nProcessors));
}

// A thread that cannot be started is left out: every band still runs once,
// on the caller and the helpers that did start.
TEST(ParallelBandsThreads, BandsRunOnTheThreadsThatStarted)
{
    // Four threads mean helpers 0 to 2, so 7 lies past the last one and all of them start.
    for (const int nFail : {0, 1, 2, 7}) {
        SCOPED_TRACE(nFail);
        std::vector<std::atomic<int>> runs(40);
        std::atomic<int> nHighestThread{0};
        RunParallelBands(
            40, 4,
            [&](int nBand, int nThread) {
                runs[static_cast<size_t>(nBand)].fetch_add(1);
                int n = nHighestThread.load();
                // Keeps the maximum without a lock: a failed exchange reloads n, so the loop ends
                // once the stored number is at least this thread's.
                while (nThread > n && !nHighestThread.compare_exchange_weak(n, nThread)) {
                }
            },
            {}, nFail);
        for (const std::atomic<int>& n : runs)
            EXPECT_EQ(n.load(), 1);
        // Helper i is thread i + 1; helpers from the failed one on never ran.
        EXPECT_LE(nHighestThread.load(), std::min(nFail, 3));
    }
}

TEST(ParallelRunnerThreads, ReportsTheThreadsStartedAndJoinsThemAll)
{
    struct tCase {
        int nHelpers, nFail, nStarted;
    };
    // A failure index of -1 lets every helper start; index 2 of three helpers leaves 0 and 1
    // running.
    for (const tCase c : {tCase{3, -1, 3}, tCase{3, 0, 0}, tCase{3, 2, 2}, tCase{0, -1, 0}}) {
        std::atomic<int> nRan{0};
        std::atomic<bool> bRelease{false};
        // Starts at -1 so that a reported 0 shows the caller's part ran even with no helper.
        int nSeen = -1;
        const int nStarted = RunOnThreads(
            c.nHelpers,
            [&](int) {
                // Helpers wait for the caller's part, so the call would hang if that part ran only
                // after the join.
                while (!bRelease.load())
                    std::this_thread::yield();
                nRan.fetch_add(1);
            },
            [&](int n) {
                nSeen = n;
                bRelease = true;
            },
            c.nFail);
        EXPECT_EQ(nStarted, c.nStarted);
        EXPECT_EQ(nSeen, c.nStarted);
        EXPECT_EQ(nRan.load(), c.nStarted) << "every started helper has ended when the call returns";
    }
}

TEST(ParallelRunnerThreads, FirstExceptionIsRethrownOnTheCaller)
{
    // From a helper, while the caller's part ends normally.
    std::atomic<int> nEnded{0};
    EXPECT_THROW(RunOnThreads(
                     4,
                     [&](int i) {
                         // Counted before the throw, so the failing helper is included in the 4.
                         nEnded.fetch_add(1);
                         if (i == 2)
                             throw std::runtime_error("helper");
                     },
                     [](int) {}),
                 std::runtime_error);
    EXPECT_EQ(nEnded.load(), 4);

    // From the caller's part: the helpers still end (the caller stops them)
    // and are joined before the exception arrives.
    std::atomic<bool> bStop{false};
    std::atomic<int> nHelpersEnded{0};
    try {
        RunOnThreads(
            3,
            [&](int) {
                while (!bStop.load())
                    std::this_thread::yield();
                nHelpersEnded.fetch_add(1);
            },
            [&](int) {
                // The flag must be set before the throw, or the helpers would spin on and the join
                // would never end.
                bStop = true;
                throw std::logic_error("caller");
            });
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "caller");
    }
    EXPECT_EQ(nHelpersEnded.load(), 3);
}
