#include "app/runtime.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "core/panic.h"

namespace mirovane {

SharedRuntime::SharedRuntime(std::size_t threads, std::size_t blocking_threads)
    : work_(io_.get_executor()), blocking_(std::max<std::size_t>(1, blocking_threads)) {
    if (threads == 0) threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
    for (std::size_t i = 0; i < threads; ++i) {
        threads_.emplace_back([this] {
            // A task that escapes with an exception ends only itself; the worker goes on.
            for (;;) {
                try {
                    io_.run();
                    return;
                } catch (const Panic&) {
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "task failed: %s\n", e.what());
                } catch (...) {
                    std::fprintf(stderr, "task failed\n");
                }
            }
        });
    }
}

SharedRuntime::~SharedRuntime() { stop(); }

void SharedRuntime::stop() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
    blocking_.stop();
    blocking_.join();
}

}  // namespace mirovane
