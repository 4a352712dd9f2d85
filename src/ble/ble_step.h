#pragma once
// One peripheral operation under a time limit. The operation is looked at before the
// deadline: one that has finished by then counts, whatever the timer says. One that runs
// out of time is abandoned (cancelled, so its unfinished work is dropped) and its label
// logged as "[ble] <label> timed out".
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "ble/ble_status.h"
#include "ble_peripheral/error.h"

namespace mirovane {

// The operation's own result, or nothing when it timed out.
template <class T>
boost::asio::awaitable<std::optional<ble_peripheral::PResult<T>>> ble_step(
    std::string_view label, boost::asio::awaitable<ble_peripheral::PResult<T>> operation,
    std::chrono::steady_clock::duration limit, std::function<void(std::string_view)> log) {
    namespace asio = boost::asio;
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer deadline(ex, limit);
    auto group = asio::experimental::make_parallel_group(asio::co_spawn(ex, std::move(operation), asio::deferred),
                                                         deadline.async_wait(asio::deferred));
    auto waiting = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    auto outcome = co_await std::move(waiting);
    const auto& order = std::get<0>(outcome);
    std::exception_ptr failure = std::get<1>(outcome);
    auto& result = std::get<2>(outcome);
    if (!failure) co_return std::move(result);
    if (order[0] == 1) {
        // Abandoned: anything but the cancellation it was given still counts.
        try {
            std::rethrow_exception(failure);
        } catch (const boost::system::system_error& e) {
            if (e.code() != asio::error::operation_aborted) throw;
        }
        if (log) log(ble_line::timed_out(label));
        co_return std::nullopt;
    }
    std::rethrow_exception(failure);
}

}  // namespace mirovane
