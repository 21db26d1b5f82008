#include "platform/ManualResetEvent.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

using namespace std::chrono_literals;

TEST(ManualResetEvent, StaysSetUntilReset)
{
    CManualResetEvent ev;
    EXPECT_FALSE(ev.IsSet());
    EXPECT_FALSE(ev.WaitFor(1ms));
    ev.Set();
    EXPECT_TRUE(ev.WaitFor(0ms));
    EXPECT_TRUE(ev.WaitFor(0ms)) << "a manual-reset event is not consumed by a wait";
    ev.Reset();
    EXPECT_FALSE(ev.WaitFor(0ms));
    CManualResetEvent initially(true);
    EXPECT_TRUE(initially.IsSet());
}

TEST(ManualResetEvent, WaitForAnyReturnsLowestSetIndexOrTimeout)
{
    CManualResetEvent a, b, c;
    std::array<const CManualResetEvent*, 3> events{&a, &b, &c};
    EXPECT_EQ(CManualResetEvent::WaitForAny(events, 1ms), -1);
    c.Set();
    EXPECT_EQ(CManualResetEvent::WaitForAny(events, 0ms), 2);
    b.Set();
    EXPECT_EQ(CManualResetEvent::WaitForAny(events, 0ms), 1);
    EXPECT_EQ(CManualResetEvent::WaitForAny(std::span<const CManualResetEvent* const>{}, 0ms), -1);
}

TEST(ManualResetEventThreads, SetWakesEveryWaiter)
{
    CManualResetEvent ev;
    std::atomic<int> nWoken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            ev.Wait();
            ++nWoken;
        });
    std::this_thread::sleep_for(5ms);
    ev.Set();
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(nWoken.load(), 8);
}

TEST(ManualResetEventThreads, WaitForAnyWakesOnSetFromAnotherThread)
{
    for (int nRound = 0; nRound < 200; ++nRound) {
        CManualResetEvent a, b;
        std::array<const CManualResetEvent*, 2> events{&a, &b};
        std::thread setter([&] { b.Set(); });
        EXPECT_EQ(CManualResetEvent::WaitForAny(events), 1);
        setter.join();
    }
}

// A Set releases the thread waiting at that moment even when the event is
// reset before the thread wakes (a worker resumed and paused again at once
// must leave its old wait).
TEST(ManualResetEventThreads, ASetReleasesWaitersEvenWhenResetAtOnce)
{
    for (int i = 0; i < 20; ++i) {
        CManualResetEvent event;
        std::atomic<bool> bWaiting{false}, bReleased{false};
        std::thread waiter([&] {
            bWaiting = true;
            event.Wait();
            bReleased = true;
        });
        while (!bWaiting)
            std::this_thread::yield();
        // Set and reset at once, again until the waiter is out (it may not
        // have reached its wait the first time).
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!bReleased && std::chrono::steady_clock::now() < end) {
            event.Set();
            event.Reset();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        EXPECT_TRUE(bReleased.load());
        event.Set();
        waiter.join();
    }
}
