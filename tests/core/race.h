#pragma once
// Races one wait of a primitive against another wait (`a || b`) and finishes both in the
// same turn, the other branch first: one handler raises the other wait's kick and then
// runs `deliver`, which wakes the wait under test. The wait under test therefore loses
// although its value arrived, which is exactly when a handoff can lose the value.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <functional>
#include <optional>

#include "core/kick.h"

namespace mirovane::test {

// Returns the index of the branch that won: 0 for `wait`, 1 for the other one.
template <class MakeWait>
std::optional<std::size_t> lose_race_in_same_turn(boost::asio::io_context& io, MakeWait make_wait,
                                                  const std::function<void()>& deliver) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto other = Kick::create();
    std::optional<std::size_t> winner;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            auto r = co_await (make_wait() || other->wait());
            winner = r.index();
        },
        boost::asio::detached);
    io.poll();  // both branches parked
    boost::asio::post(io, [&] {
        other->raise();
        deliver();
    });
    io.poll();
    io.restart();
    return winner;
}

// The same loss with nothing left to wake: the value is there before the wait starts, and
// so is the other branch's, which comes first in `other || wait` and so finishes first.
// Returns the index of the branch that won in the convention above.
template <class MakeWait>
std::optional<std::size_t> lose_race_when_both_ready(boost::asio::io_context& io, MakeWait make_wait) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto other = Kick::create();
    other->raise();
    std::optional<std::size_t> winner;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            auto r = co_await (other->wait() || make_wait());
            winner = 1 - r.index();
        },
        boost::asio::detached);
    io.poll();
    io.restart();
    return winner;
}

}  // namespace mirovane::test
