#pragma once
// Runs slow platform work on the blocking pool and brings its result back to the coroutine
// that waits for it.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <type_traits>
#include <utility>

#include "core/panic.h"

namespace mirovane {

// The job run in a coroutine's frame (a plain coroutine function, not a capturing lambda, so
// the job lives as long as the frame). Its result rides in an optional: co_spawn wants a
// default-constructible one, which Result is not.
template <class F>
boost::asio::awaitable<std::optional<std::invoke_result_t<F&>>> call_job(F job) {
    co_return job();
}

// The job's result, or nothing when the job failed as a whole (it threw or panicked; a
// panic has already been reported by the hook chain).
template <class F>
boost::asio::awaitable<std::optional<std::invoke_result_t<F&>>> run_blocking(boost::asio::any_io_executor pool, F job) {
    using R = std::invoke_result_t<F&>;
    std::optional<R> result;
    try {
        result = co_await boost::asio::co_spawn(pool, call_job(std::move(job)), boost::asio::use_awaitable);
    } catch (...) {
        result.reset();
    }
    co_return result;
}

// Starts a job without waiting for it; a failure only ends the job.
template <class F>
void start_blocking(const boost::asio::any_io_executor& pool, F job) {
    boost::asio::post(pool, [job = std::move(job)]() mutable {
        run_guarded([&] {
            try {
                job();
            } catch (const std::exception&) {
            }
        });
    });
}

}  // namespace mirovane
