/*
 * Tests a single-use channel. make_oneshot returns a sender and a receiver; the sender delivers at
 * most one value, and the receiver takes it by awaiting recv, by try_recv or by close. The
 * coroutine cases park a receive with io.poll before the send happens, then finish it with io.run.
 * The race cases use the core/race.h helpers to check that a receive which loses an `||` race
 * leaves its value in the channel.
 */
#include "core/oneshot.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "core/race.h"

namespace mirovane {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

TEST(Oneshot, DeliversToAParkedAndToALateReceiver) {
    asio::io_context io;
    auto [tx, rx] = make_oneshot<bool>();
    // The outer optional records whether the coroutine has finished. The inner one is what recv
    // gave: the value, or nullopt once the sender is gone.
    std::optional<std::optional<bool>> got;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { got = co_await rx.recv(); }, asio::detached);
    // poll runs only handlers that are ready, so the receive stays parked and `got` stays empty
    // until the send wakes it.
    io.poll();
    EXPECT_FALSE(got);
    EXPECT_TRUE(tx.send(true));
    io.run();
    EXPECT_EQ(got, std::optional<bool>(true));

    auto [tx2, rx2] = make_oneshot<int>();
    EXPECT_TRUE(tx2.send(9));
    EXPECT_FALSE(tx2.send(10));  // used up
    EXPECT_EQ(rx2.try_recv(), 9);
}

TEST(Oneshot, DroppedSenderGivesNulloptAndDroppedReceiverFailsSend) {
    asio::io_context io;
    auto [tx, rx] = make_oneshot<bool>();
    std::optional<std::optional<bool>> got;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { got = co_await rx.recv(); }, asio::detached);
    io.poll();
    { auto gone = std::move(tx); }
    // The sender was dropped when the block above ended, so run lets the parked receive finish
    // with nullopt instead of a value.
    io.run();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::nullopt);

    auto [tx2, rx2] = make_oneshot<bool>();
    EXPECT_FALSE(tx2.is_closed());
    // Closing the receiver is visible at once through the sender's is_closed, and any later send
    // returns false.
    rx2.close();
    EXPECT_TRUE(tx2.is_closed());
    EXPECT_FALSE(tx2.send(false));
}

TEST(Oneshot, TimedOutReceiveLeavesChannelUsable) {
    asio::io_context io;
    auto [tx, rx] = make_oneshot<int>();
    int timeouts = 0;
    std::optional<int> later;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(io, std::chrono::milliseconds(1));
        // The 1 ms timer wins, giving index 1. The cancelled receive must still leave the channel
        // able to take the send and a second recv.
        auto r = co_await (rx.recv() || timer.async_wait(asio::use_awaitable));
        if (r.index() == 1) ++timeouts;
        tx.send(3);
        later = co_await rx.recv();
    }, asio::detached);
    io.run();
    EXPECT_EQ(timeouts, 1);
    EXPECT_EQ(later, 3);
}

TEST(Oneshot, ValueSentInTheTurnAReceiveLosesItsRaceStaysInTheChannel) {
    asio::io_context io;
    auto [tx, rx] = make_oneshot<int>();
    bool sent = false;
    // The kick branch (index 1) wins while send(7) completes in that same turn; the value must not
    // be lost with the losing receive.
    auto winner = test::lose_race_in_same_turn(io, [&rx] { return rx.recv(); }, [&] { sent = tx.send(7); });
    EXPECT_EQ(winner, 1u);
    EXPECT_TRUE(sent);
    EXPECT_EQ(rx.try_recv(), 7);
}

TEST(Oneshot, ValueThereBeforeALostRaceStaysInTheChannel) {
    asio::io_context io;
    auto [tx, rx] = make_oneshot<int>();
    ASSERT_TRUE(tx.send(7));
    // Here the value is already in the channel before the race begins, and the ready kick listed
    // first still wins.
    EXPECT_EQ(test::lose_race_when_both_ready(io, [&rx] { return rx.recv(); }), 1u);
    EXPECT_EQ(rx.try_recv(), 7);
}

TEST(Oneshot, ClosingTheReceiverSettlesTheChannel) {
    // A value that arrived before the close is handed back; a send after it fails.
    auto [tx, rx] = make_oneshot<int>();
    EXPECT_TRUE(tx.send(4));
    // close returns the value that arrived before it, so nothing sent is dropped silently.
    EXPECT_EQ(rx.close(), 4);

    auto [tx2, rx2] = make_oneshot<int>();
    EXPECT_EQ(rx2.close(), std::nullopt);
    EXPECT_FALSE(tx2.send(5));
}

}  // namespace
}  // namespace mirovane
