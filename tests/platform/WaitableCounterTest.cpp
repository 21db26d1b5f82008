#include "platform/WaitableCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>
#include <vector>

// A token goes round a ring of threads: each waits for its counter, reads
// what the one before it wrote, writes its own and sets the next counter.
// Once with sleeping waiters only, once with waiters that watch first.
TEST(WaitableCounterThreads, HandsWorkRoundARingOfThreads)
{
    for (const auto watch : {std::chrono::microseconds(0), std::chrono::microseconds(100)}) {
        SCOPED_TRACE(watch.count());
        constexpr int kThreads = 4;
        constexpr int kRounds = 300;
        std::array<CWaitableCounter, kThreads> counters;
        std::array<int, kThreads> data{};  // plain data, ordered by the counters
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                const int nPrev = (i + kThreads - 1) % kThreads;
                for (int round = 1; round <= kRounds; ++round) {
                    // Thread 0 starts each round; the others follow the one before.
                    const int nWanted = i == 0 ? round - 1 : round;
                    if (!counters[static_cast<std::size_t>(i)].WaitAtLeast(nWanted, stop, watch))
                        return;
                    const int nSeen = round == 1 && i == 0 ? 0 : data[static_cast<std::size_t>(nPrev)];
                    data[static_cast<std::size_t>(i)] = nSeen + 1;
                    counters[static_cast<std::size_t>((i + 1) % kThreads)].Set(round);
                }
            });
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(data[kThreads - 1], kThreads * kRounds);
        for (const CWaitableCounter& c : counters)
            EXPECT_EQ(c.Get(), kRounds);
    }
}

// Sleepers for different values each wake when theirs is reached, and a
// stop wakes those whose value never comes.
TEST(WaitableCounterThreads, WakesEachWaiterAtItsValueOrOnStop)
{
    CWaitableCounter counter;
    std::atomic<bool> stop{false};
    std::array<int, 3> targets{2, 5, 100};
    std::array<int, 3> seen{};
    std::array<bool, 3> reached{};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < targets.size(); ++i)
        threads.emplace_back([&, i] {
            reached[i] = counter.WaitAtLeast(targets[i], stop);
            seen[i] = counter.Get();
        });
    for (int n = 1; n <= 5; ++n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        counter.Set(n);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.store(true);
    counter.Wake();
    for (std::thread& t : threads)
        t.join();
    EXPECT_TRUE(reached[0]);
    EXPECT_GE(seen[0], 2);
    EXPECT_TRUE(reached[1]);
    EXPECT_EQ(seen[1], 5);
    EXPECT_FALSE(reached[2]);
    EXPECT_TRUE(counter.WaitAtLeast(3, stop)) << "a value already reached needs no wait";
}
