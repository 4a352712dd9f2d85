#pragma once
// The shared asynchronous runtime (one multi-thread io_context) and the blocking pool.
// Created before setup and kept for the life of the process; its threads are detached-style
// workers that survive a panic in one task.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstddef>
#include <thread>
#include <vector>

namespace mirovane {

class SharedRuntime {
public:
    explicit SharedRuntime(std::size_t threads = 0, std::size_t blocking_threads = 4);
    ~SharedRuntime();
    SharedRuntime(const SharedRuntime&) = delete;
    SharedRuntime& operator=(const SharedRuntime&) = delete;

    boost::asio::any_io_executor executor() { return io_.get_executor(); }
    boost::asio::any_io_executor blocking() { return blocking_.get_executor(); }
    // A serial executor on the blocking pool.
    boost::asio::any_io_executor blocking_strand() { return boost::asio::make_strand(blocking_.get_executor()); }

    // Stops the runtime and joins its threads (tests; the helper never stops it).
    void stop();

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    boost::asio::thread_pool blocking_;
    std::vector<std::thread> threads_;
};

}  // namespace mirovane
