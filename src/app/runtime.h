#pragma once
// The shared asynchronous runtime (one multi-thread io_context) and the blocking pool.
// Created before setup and kept for the life of the process; its threads are detached-style
// workers that survive a panic in one task. A shell makes it with Start::InSetup: its
// threads then start in setup, once the panic hook is in place, so a thread that cannot
// start is the logged "failed to spawn thread" panic.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace mirovane {

namespace detail {
// Contexts whose services can be shut down before either is destroyed. Each holds work of
// the other (coroutines on the runtime hold strands of the pool, jobs on the pool hold
// the runtime's executors), so stopping shuts both down, dropping every pending handler
// while both still exist; destroying one first would let the other's handlers reach
// into freed memory.
class RuntimeContext : public boost::asio::io_context {
public:
    using io_context::io_context;
    using boost::asio::execution_context::shutdown;
};
class BlockingPool : public boost::asio::thread_pool {
public:
    using thread_pool::thread_pool;
    using boost::asio::execution_context::shutdown;
};
}  // namespace detail

class SharedRuntime {
public:
    enum class Start { Now, InSetup };
    // What runs on it waits on sockets, timers and queues (phone sessions, the Bluetooth
    // task, the watchers, the page's asynchronous commands); slow work goes to the blocking
    // pool. Two threads carry that on any machine, and fewer threads wake for it.
    static constexpr std::size_t kDefaultThreads = 2;
    // `threads` 0: kDefaultThreads.
    explicit SharedRuntime(std::size_t threads = 0, std::size_t blocking_threads = 4, Start when = Start::Now);
    ~SharedRuntime();
    SharedRuntime(const SharedRuntime&) = delete;
    SharedRuntime& operator=(const SharedRuntime&) = delete;

    // Starts the workers and the blocking pool; later calls do nothing.
    void start();

    boost::asio::any_io_executor executor() { return io_.get_executor(); }
    // The blocking pool; only once started.
    boost::asio::any_io_executor blocking() { return blocking_->get_executor(); }
    // A serial executor on the blocking pool.
    boost::asio::any_io_executor blocking_strand() { return boost::asio::make_strand(blocking_->get_executor()); }

    // Stops the runtime, joins its threads and drops every pending handler (tests; the
    // helper never stops it). The runtime cannot run again.
    void stop();

private:
    const std::size_t threads_wanted_;
    const std::size_t blocking_threads_;
    std::once_flag started_;
    detail::RuntimeContext io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::optional<detail::BlockingPool> blocking_;
    std::vector<std::thread> threads_;
};

}  // namespace mirovane
