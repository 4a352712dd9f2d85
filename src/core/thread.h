#pragma once
// Threads the helper starts itself. Each body runs as a thread root (run_guarded): a panic
// or an exception that escapes it ends only that thread, with its crash-log entry (an
// exception is located at the place that started the thread). A thread that cannot be
// created is a panic, "failed to spawn thread", which ends the start.
#include <source_location>
#include <system_error>
#include <thread>
#include <utility>

#include "core/panic.h"

namespace mirovane {

// A joinable thread; `body` may be move-only.
template <class F>
std::thread start_thread(F&& body, std::source_location where = std::source_location::current()) {
    try {
        return std::thread([body = std::forward<F>(body), where]() mutable { run_guarded(body, where); });
    } catch (const std::system_error&) {
        panic("failed to spawn thread");
    }
}

// A detached thread.
template <class F>
void spawn_thread(F&& body, std::source_location where = std::source_location::current()) {
    start_thread(std::forward<F>(body), where).detach();
}

}  // namespace mirovane
