/*
 * Checks the bounded coroutine queue from make_async_queue. It covers ordered delivery, the end of
 * receiving after the sender closes, refusal when full, and failure once the receiver closes. It
 * also checks that a send or receive cancelled by losing a race leaves the queue as it was. Each
 * test drives coroutines on one io_context, using poll to stop where they wait and run to finish.
 * The helpers from core/race.h cancel a queue operation either in the turn its counterpart appears
 * or when both sides are already ready.
 */
#include "core/async_queue.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/race.h"

namespace mirovane {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

TEST(AsyncQueue, DeliversInOrderThenEndsAfterSenderDrops) {
    asio::io_context io;
    // Capacity 2 with four items makes the sender wait for the receiver at least once, so order
    // must hold across a parked send.
    auto [tx, rx] = make_async_queue<std::string>(2);
    std::vector<std::string> got;
    bool ended = false;
    asio::co_spawn(io, [&, tx = std::move(tx)]() mutable -> asio::awaitable<void> {
        for (const char* text : {"a", "b", "c", "d"}) EXPECT_TRUE(co_await tx.send(text));
        tx.close();
    }, asio::detached);
    // recv yields an empty optional once the sender has closed and the queue is drained, which
    // ends the loop and sets ended.
    asio::co_spawn(io, [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
        while (auto item = co_await rx.recv()) got.push_back(*item);
        ended = true;
    }, asio::detached);
    io.run();
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_TRUE(ended);
}

TEST(AsyncQueue, FullQueueRefusesTrySendAndDroppedReceiverFailsSend) {
    asio::io_context io;
    auto [tx, rx] = make_async_queue<int>(1);
    // Capacity 1: the first try_send fills the only place, so the second is refused without
    // waiting.
    EXPECT_TRUE(tx.try_send(1));
    EXPECT_FALSE(tx.try_send(2));
    std::optional<bool> parked_result;
    // This send parks because the queue is full; poll runs it only up to that wait, so there is no
    // result yet.
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { parked_result = co_await tx.send(3); }, asio::detached);
    io.poll();
    EXPECT_FALSE(parked_result.has_value());
    // Closing the receiver wakes the parked send with false, and later try_send calls fail as
    // well.
    rx.close();
    io.run();
    EXPECT_EQ(parked_result, false);
    EXPECT_FALSE(tx.try_send(4));
}

TEST(AsyncQueue, ReceiveLosesRaceAgainstTimerAndQueueStaysUsable) {
    asio::io_context io;
    auto [tx, rx] = make_async_queue<int>(4);
    int timeouts = 0;
    std::optional<int> later;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(io, std::chrono::milliseconds(1));
        // Index 1 means the timer won and the receive was cancelled; a fresh receive must still
        // get the next item.
        auto outcome = co_await (rx.recv() || timer.async_wait(asio::use_awaitable));
        if (outcome.index() == 1) ++timeouts;
        tx.try_send(7);
        later = co_await rx.recv();
    }, asio::detached);
    io.run();
    EXPECT_EQ(timeouts, 1);
    EXPECT_EQ(later, 7);
}

TEST(AsyncQueue, ItemSentInTheTurnAReceiveLosesItsRaceStaysQueued) {
    asio::io_context io;
    auto [tx, rx] = make_async_queue<int>(4);
    // The item arrives in the same turn the receive is cancelled. Winner 1 means the other side
    // won, and the item must stay queued and not be lost with the cancelled receive.
    auto winner = test::lose_race_in_same_turn(io, [&rx] { return rx.recv(); }, [&] { EXPECT_TRUE(tx.try_send(5)); });
    EXPECT_EQ(winner, 1u);
    EXPECT_EQ(rx.queued(), 1u);
    EXPECT_EQ(rx.try_recv(), 5);
}

TEST(AsyncQueue, SendThatLosesItsRaceWhenAPlaceFreesQueuesNothing) {
    asio::io_context io;
    auto [tx, rx] = make_async_queue<int>(1);
    ASSERT_TRUE(tx.try_send(1));
    // The queued 1 is taken in the same turn the parked send of 2 is cancelled, so the freed place
    // must go back unused.
    auto winner = test::lose_race_in_same_turn(io, [&tx] { return tx.send(2); }, [&] { EXPECT_EQ(rx.try_recv(), 1); });
    EXPECT_EQ(winner, 1u);
    // The cancelled send queued nothing and gave its place back.
    EXPECT_EQ(rx.queued(), 0u);
    EXPECT_TRUE(tx.try_send(3));
    EXPECT_EQ(rx.try_recv(), 3);
}

TEST(AsyncQueue, ReadyOperationsThatLoseARaceLeaveTheQueueAsItWas) {
    asio::io_context io;
    auto [tx, rx] = make_async_queue<int>(1);
    // A free place: the send that loses queues nothing and keeps no place reserved.
    EXPECT_EQ(test::lose_race_when_both_ready(io, [&tx] { return tx.send(2); }), 1u);
    EXPECT_EQ(rx.queued(), 0u);
    ASSERT_TRUE(tx.try_send(5));
    // A queued item: the receive that loses leaves it queued.
    EXPECT_EQ(test::lose_race_when_both_ready(io, [&rx] { return rx.recv(); }), 1u);
    EXPECT_EQ(rx.try_recv(), 5);
}

TEST(AsyncQueue, CapacityZeroStillMovesItems) {
    asio::io_context io;
    // With capacity 0 each send waits for a receiver, yet all three items still arrive in order.
    auto [tx, rx] = make_async_queue<int>(0);
    std::vector<int> got;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(co_await tx.send(i));
        tx.close();
    }, asio::detached);
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        while (auto item = co_await rx.recv()) got.push_back(*item);
    }, asio::detached);
    // poll is enough here, since no timer is involved and each hand-over needs only ready work.
    io.poll();
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
}

TEST(AsyncQueue, ClosingTheReceiverEndsItsOwnWaitingReceive) {
    asio::io_context io;
    auto [tx, rx] = make_async_queue<int>(2);
    std::optional<std::optional<int>> got;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { got = co_await rx.recv(); }, asio::detached);
    io.poll();
    ASSERT_FALSE(got);
    // Closing its own end ends the waiting recv with nullopt and tells the sender the receiver is
    // gone.
    rx.close();
    io.poll();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::nullopt);
    EXPECT_FALSE(tx.receiver_alive());
}

}  // namespace
}  // namespace mirovane
