/*
 * Tests an unbounded channel with many producers. Senders can be copied, recv returns nullopt only
 * after every sender is dropped and the queue is drained, a send fails once the receiver is gone,
 * and items from one producer arrive in the order it sent them.
 */
#include "core/unbounded_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace mirovane {
namespace {

TEST(UnboundedQueueTest, EndsOnlyWhenEverySenderIsGoneAndDrained) {
    auto [tx, rx] = make_unbounded<int>();
    auto tx2 = tx;
    EXPECT_TRUE(tx.send(1));
    { auto gone = std::move(tx); }
    EXPECT_TRUE(tx2.send(2));
    EXPECT_EQ(rx.try_recv(), 1);
    { auto gone = std::move(tx2); }
    // After the last sender is dropped, recv still returns the queued 2. Only the call after that
    // returns nullopt.
    EXPECT_EQ(rx.recv(), 2);
    EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(UnboundedQueueTest, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = make_unbounded<int>();
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send(1));
}

TEST(UnboundedQueueTest, ManyProducersKeepTheirOwnOrder) {
    constexpr int kProducers = 4, kEach = 5000;
    auto [tx, rx] = make_unbounded<std::pair<int, int>>();
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        // Each thread holds its own copy of the sender. Once the original is dropped below, the
        // recv loop ends only after every producer thread has finished.
        producers.emplace_back([p, s = tx] {
            for (int i = 0; i < kEach; ++i) s.send({p, i});
        });
    }
    { auto gone = std::move(tx); }
    std::vector<int> next(kProducers, 0);
    int total = 0;
    while (auto item = rx.recv()) {
        // Within each producer the indices must arrive as 0, 1, 2 and so on. Items from different
        // producers may interleave freely.
        EXPECT_EQ(item->second, next[item->first]++);
        ++total;
    }
    for (auto& t : producers) t.join();
    EXPECT_EQ(total, kProducers * kEach);
}

}  // namespace
}  // namespace mirovane
