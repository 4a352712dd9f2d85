// The time limit around each peripheral operation: a result that is there by the deadline
// counts, an operation that runs out of time is abandoned and logged.
#include "ble/ble_step.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace mirovane {
namespace {

using namespace std::chrono_literals;
using ble_peripheral::PResult;
using boost::asio::awaitable;

// Runs `body` on a strand of a two-thread context and gives its result.
template <class T>
T run_on_strand(std::function<awaitable<T>()> body) {
    boost::asio::io_context io;
    auto strand = boost::asio::make_strand(io);
    std::promise<T> result;
    auto done = result.get_future();
    boost::asio::co_spawn(strand, body(), [&](std::exception_ptr e, T value) {
        if (e)
            result.set_exception(e);
        else
            result.set_value(std::move(value));
    });
    std::thread second([&] { io.run(); });
    io.run();
    second.join();
    return done.get();
}

// Holds the strand past the deadline, so the timer's completion queues first, then
// finishes through a step that cancellation cannot stop.
awaitable<PResult<int>> finishes_as_the_deadline_is_seen() {
    auto ex = co_await boost::asio::this_coro::executor;
    co_await boost::asio::post(ex, boost::asio::use_awaitable);  // the deadline's wait starts
    std::this_thread::sleep_for(50ms);
    co_await boost::asio::post(ex, boost::asio::use_awaitable);
    co_return 7;
}

awaitable<PResult<int>> never_finishes() {
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::steady_timer forever(ex, std::chrono::hours(24));
    co_await forever.async_wait(boost::asio::use_awaitable);
    co_return 0;
}

awaitable<PResult<int>> fails() { co_return ble_peripheral::layer_error("nope"); }

TEST(BleStep, AResultThereByTheDeadlineCountsEvenWhenTheTimerFiredFirst) {
    std::vector<std::string> lines;
    auto got = run_on_strand<std::optional<PResult<int>>>([&]() {
        return ble_step<int>("power check", finishes_as_the_deadline_is_seen(), 1ms,
                             [&](std::string_view l) { lines.emplace_back(l); });
    });
    ASSERT_TRUE(got);
    ASSERT_TRUE(got->ok());
    EXPECT_EQ(**got, 7);
    EXPECT_TRUE(lines.empty());
}

TEST(BleStep, AnOperationThatRunsOutOfTimeIsAbandonedAndLogged) {
    std::vector<std::string> lines;
    auto got = run_on_strand<std::optional<PResult<int>>>([&]() {
        return ble_step<int>("notify", never_finishes(), 20ms, [&](std::string_view l) { lines.emplace_back(l); });
    });
    EXPECT_FALSE(got);
    EXPECT_EQ(lines, (std::vector<std::string>{"[ble] notify timed out"}));

    got = run_on_strand<std::optional<PResult<int>>>([&]() { return ble_step<int>("notify", fails(), 1s, nullptr); });
    ASSERT_TRUE(got);
    ASSERT_FALSE(got->ok());
    EXPECT_EQ(got->error().detail, "nope");
}

}  // namespace
}  // namespace mirovane
