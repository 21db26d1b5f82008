/*
 * Checks that the queue keeps its order and hands each item over once, first on a single thread,
 * then with four producers pushing while one consumer empties it.
 */
#include "platform/ConcurrentQueue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(ConcurrentQueue, FirstInFirstOut)
{
    CConcurrentQueue<int> q;
    EXPECT_FALSE(q.TryPop());
    for (int i = 0; i < 5; ++i)
        q.Push(i);
    EXPECT_EQ(q.TryPop(), 0);
    std::vector<int> rest;
    EXPECT_EQ(q.PopAll(rest), 4u);
    EXPECT_EQ(rest, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(q.IsEmpty());
}

TEST(ConcurrentQueueThreads, EveryItemArrivesOnceInEachProducersOrder)
{
    CConcurrentQueue<std::pair<int, int>> q;
    constexpr int kProducers = 4, kItems = 2000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kItems; ++i)
                q.Push({p, i});
        });
    std::vector<int> next(kProducers, 0);
    int nReceived = 0;
    while (nReceived < kProducers * kItems) {
        std::vector<std::pair<int, int>> got;
        q.PopAll(got);
        for (auto [p, i] : got) {
            // Producers may interleave freely, but the numbers of each one must rise by one: after
            // {2, 7} the next item from producer 2 has to be {2, 8}. A lost, doubled or swapped
            // item breaks this.
            EXPECT_EQ(i, next[static_cast<std::size_t>(p)]);
            next[static_cast<std::size_t>(p)] = i + 1;
            ++nReceived;
        }
    }
    for (auto& t : producers)
        t.join();
    EXPECT_TRUE(q.IsEmpty());
}
