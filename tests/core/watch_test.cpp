/*
 * Tests a watch channel that holds one latest value. make_watch returns a sender and a first
 * receiver, subscribe adds further receivers, and each receiver tracks the last version it has
 * seen. changed() waits for a newer version and yields false once the sender closes. borrow reads
 * the value, and borrow_and_update also marks it as seen. The tests cover merged bursts, receiver
 * counting, cancelled waits and waits that lose a race, sends from another thread, and a wait that
 * outlives a move of its receiver.
 */
#include "core/watch.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/deferred.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/race.h"

namespace mirovane {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

TEST(Watch, ReceiverSeesOnlyChangesAfterItsLastLookAndBurstsMerge) {
    asio::io_context io;
    auto [tx, first] = make_watch<int>(0);
    tx.send(1);
    auto late = tx.subscribe();  // counts 1 as seen
    // first was created at version 0 and has not yet seen the send of 1.
    EXPECT_TRUE(first.has_changed());
    EXPECT_FALSE(late.has_changed());
    std::vector<int> seen;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        EXPECT_TRUE(co_await late.changed());
        seen.push_back(late.borrow_and_update());
        EXPECT_TRUE(co_await late.changed());
        seen.push_back(late.borrow_and_update());
    }, asio::detached);
    io.poll();
    EXPECT_TRUE(seen.empty());
    tx.send(2);
    tx.send(3);  // merges with 2 for the parked wait
    io.poll();
    // The parked wait woke once and read 3. Value 2 was overwritten before the receiver looked.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], 3);
    tx.send(4);
    io.run();
    EXPECT_EQ(seen, (std::vector<int>{3, 4}));
    // borrow_and_update marked 4 as seen, so nothing newer is pending.
    EXPECT_FALSE(late.has_changed());
}

TEST(Watch, CountsLiveReceiversAndEndsWhenSenderDrops) {
    asio::io_context io;
    auto [tx, rx] = make_watch<int>(7);
    EXPECT_EQ(tx.receiver_count(), 1u);
    {
        auto copy = rx;
        auto moved = std::move(copy);
        // The copy adds a receiver; the moved-from copy no longer counts, so two are live.
        EXPECT_EQ(tx.receiver_count(), 2u);
        EXPECT_EQ(moved.borrow(), 7);
    }
    // Leaving the scope dropped the moved receiver, so the count is back to one.
    EXPECT_EQ(tx.receiver_count(), 1u);
    std::optional<bool> outcome;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { outcome = co_await rx.changed(); }, asio::detached);
    io.poll();
    // Closing the sender ends the parked wait with false, and the last value, 7, stays readable.
    tx.close();
    io.run();
    EXPECT_EQ(outcome, false);
    EXPECT_EQ(rx.borrow(), 7);
}

TEST(Watch, CancelledWaitLeavesReceiverUsable) {
    asio::io_context io;
    auto [tx, rx] = make_watch<int>(0);
    int timeouts = 0;
    std::optional<int> after;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(io, std::chrono::milliseconds(1));
        // The timer wins. The cancelled changed() must leave rx able to see the later send of 5.
        auto r = co_await (rx.changed() || timer.async_wait(asio::use_awaitable));
        if (r.index() == 1) ++timeouts;
        tx.send(5);
        EXPECT_TRUE(co_await rx.changed());
        after = rx.borrow();
    }, asio::detached);
    io.run();
    EXPECT_EQ(timeouts, 1);
    EXPECT_EQ(after, 5);
}

TEST(Watch, SendsFromOtherThreadsWakeWaiters) {
    asio::io_context io;
    auto [tx, rx] = make_watch<std::uint64_t>(0);
    std::atomic<bool> done{false};
    asio::co_spawn(io, [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
        // The loop re-checks because sends merge: one wake may cover many increments. It stops
        // early only if changed() reports the sender gone.
        while (rx.borrow() < 1000) {
            if (!co_await rx.changed()) break;
        }
        done = true;
    }, asio::detached);
    std::thread sender([&] {
        // send_modify changes the value in place from another thread; each call makes a new
        // version that can wake the waiter.
        for (int i = 0; i < 1000; ++i) tx.send_modify([](std::uint64_t& v) { ++v; });
    });
    io.run();
    sender.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(tx.borrow(), 1000u);
}

TEST(Watch, ChangeSentInTheTurnAWaitLosesItsRaceStaysUnseen) {
    asio::io_context io;
    auto [tx, rx] = make_watch<int>(0);
    // The kick branch wins while send(5) lands in that same turn. The change must stay unseen so
    // the receiver can still pick it up.
    auto winner = test::lose_race_in_same_turn(io, [&rx] { return rx.changed(); }, [&] { tx.send(5); });
    EXPECT_EQ(winner, 1u);
    EXPECT_TRUE(rx.has_changed());
    EXPECT_EQ(rx.borrow_and_update(), 5);
}

TEST(Watch, ChangeThereBeforeALostRaceStaysUnseen) {
    asio::io_context io;
    auto [tx, rx] = make_watch<int>(0);
    tx.send(5);
    // The change is already pending before the race, and the ready kick listed first still wins;
    // has_changed must stay true.
    EXPECT_EQ(test::lose_race_when_both_ready(io, [&rx] { return rx.changed(); }), 1u);
    EXPECT_TRUE(rx.has_changed());
}

TEST(Watch, WaitOutlivesAMoveOfItsReceiver) {
    asio::io_context io;
    auto [tx, rx] = make_watch<int>(0);
    // With deferred, the operation is built but not started. It starts only at std::move(op)(...),
    // after rx has been moved away.
    auto op = rx.changed(asio::deferred);
    WatchReceiver<int> moved = std::move(rx);
    std::optional<bool> got;
    // The handler runs on io. alive true means a change was seen, and false would mean the sender
    // was closed.
    std::move(op)(asio::bind_executor(io, [&](boost::system::error_code, bool alive) { got = alive; }));
    tx.send(1);
    io.run();
    EXPECT_EQ(got, true);
    // The finished wait counted version 1 as seen on the receiver that now owns the state, the
    // moved one.
    EXPECT_FALSE(moved.has_changed());
}

}  // namespace
}  // namespace mirovane
