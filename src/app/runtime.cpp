#include "app/runtime.h"

#include <algorithm>
#include <system_error>

#include "core/thread.h"

namespace mirovane {

SharedRuntime::SharedRuntime(std::size_t threads, std::size_t blocking_threads, Start when)
    : threads_wanted_(threads == 0 ? kDefaultThreads : threads),
      blocking_threads_(std::max<std::size_t>(1, blocking_threads)),
      work_(io_.get_executor()) {
    if (when == Start::Now) start();
}

void SharedRuntime::start() {
    std::call_once(started_, [this] {
        try {
            try {
                blocking_.emplace(blocking_threads_);
            } catch (const std::system_error&) {
                panic("failed to spawn thread");
            }
            for (std::size_t i = 0; i < threads_wanted_; ++i) {
                threads_.push_back(start_thread([this] {
                    // A handler that escapes with a failure ends only itself (reported like
                    // a panic); the worker goes on.
                    while (!run_guarded([this] { io_.run(); })) {
                    }
                }));
            }
        } catch (...) {
            stop();  // the threads already started must not outlive a runtime that never was
            throw;
        }
    });
}

SharedRuntime::~SharedRuntime() { stop(); }

void SharedRuntime::stop() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
    if (blocking_) {
        blocking_->stop();
        blocking_->join();
    }
    // No thread runs either now: drop what is pending, on both, before either goes.
    io_.shutdown();
    if (blocking_) blocking_->shutdown();
}

}  // namespace mirovane
