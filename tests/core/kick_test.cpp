/*
 * Checks Kick, a wake-up signal that holds at most one stored permit. Raises with no waiter merge
 * into one permit, and a wait cancelled by losing a race never uses up a raise. The tests run
 * coroutines on one io_context and use next_wait_is_immediate to see whether a permit is stored.
 */
#include "core/kick.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <memory>

#include "core/race.h"

namespace mirovane {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// Whether a wait started now completes without anything else running: a permit is stored.
bool next_wait_is_immediate(asio::io_context& io, Kick& kick) {
    auto woke = std::make_shared<bool>(false);  // a wait left parked may outlive this call
    asio::co_spawn(io, [&kick, woke]() -> asio::awaitable<void> {
        co_await kick.wait();
        *woke = true;
    }, asio::detached);
    // poll runs only ready work, so woke is true only if the wait found a permit.
    io.poll();
    return *woke;
}

TEST(Kick, RaisesWithoutWaiterStoreOnePermit) {
    asio::io_context io;
    auto kick = Kick::create();
    // Two raises before any wait: the first wait takes the single permit, and the second wait
    // parks until the raise below.
    kick->raise();
    kick->raise();
    int woken = 0;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        co_await kick->wait();
        ++woken;
        co_await kick->wait();  // the second raise was merged: this one parks
        ++woken;
    }, asio::detached);
    io.poll();
    EXPECT_EQ(woken, 1);
    kick->raise();
    io.run();
    EXPECT_EQ(woken, 2);
}

TEST(Kick, CancelledWaitDoesNotEatTheNextRaise) {
    asio::io_context io;
    auto kick = Kick::create();
    int timeouts = 0;
    bool woke = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(io, std::chrono::milliseconds(1));
        // The timer wins and cancels the wait; the raise after it must still wake the next wait.
        auto r = co_await (kick->wait() || timer.async_wait(asio::use_awaitable));
        if (r.index() == 1) ++timeouts;
        kick->raise();
        co_await kick->wait();
        woke = true;
    }, asio::detached);
    io.run();
    EXPECT_EQ(timeouts, 1);
    EXPECT_TRUE(woke);
}

TEST(Kick, RaiseInTheTurnAWaitLosesItsRaceIsKept) {
    asio::io_context io;
    auto kick = Kick::create();
    // The raise lands in the same turn the wait is cancelled, so it must come back as the permit
    // and not be used up.
    auto winner = test::lose_race_in_same_turn(io, [&kick] { return kick->wait(); }, [&] { kick->raise(); });
    EXPECT_EQ(winner, 1u);
    // The raise went back as the stored permit.
    EXPECT_TRUE(next_wait_is_immediate(io, *kick));
}

TEST(Kick, PermitThereBeforeALostRaceIsKept) {
    asio::io_context io;
    auto kick = Kick::create();
    kick->raise();
    // The permit exists before the race, so the losing wait must leave it in place.
    EXPECT_EQ(test::lose_race_when_both_ready(io, [&kick] { return kick->wait(); }), 1u);
    EXPECT_TRUE(next_wait_is_immediate(io, *kick));
}

}  // namespace
}  // namespace mirovane
