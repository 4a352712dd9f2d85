/*
 * Keeps one process-wide panic hook behind hook_mutex and runs it for panics and escaped
 * exceptions. run_hooks copies the hook under the lock and calls it unlocked, so a hook may itself
 * take or set the hook. panic and panic_without_message report first and then throw Panic.
 */
#include "core/panic.h"

#include <cstdio>
#include <exception>
#include <mutex>

#include "core/stderr_line.h"

namespace mirovane {
namespace {

std::mutex hook_mutex;
PanicHook& current_hook() {
    static PanicHook hook = default_panic_hook;
    return hook;
}

void run_hooks(const PanicInfo& info) {
    PanicHook hook;
    {
        std::lock_guard lock(hook_mutex);
        hook = current_hook();
    }
    if (hook) hook(info);
}

}  // namespace

std::string PanicInfo::description() const {
    std::string text = "panicked at ";
    text += location.file_name();
    text += ':' + std::to_string(location.line()) + ':' + std::to_string(location.column());
    if (has_message) {
        text += ":\n";
        text += message;
    }
    return text;
}

// Moves the hook out and puts the default back. An empty hook comes back as the default, so a
// caller chaining onto it always has something to call.
PanicHook take_panic_hook() {
    std::lock_guard lock(hook_mutex);
    PanicHook taken = std::move(current_hook());
    current_hook() = default_panic_hook;
    return taken ? taken : PanicHook(default_panic_hook);
}

void set_panic_hook(PanicHook hook) {
    std::lock_guard lock(hook_mutex);
    current_hook() = std::move(hook);
}

void default_panic_hook(const PanicInfo& info) {
    stderr_line("thread " + info.description());
}

void panic(std::string message, std::source_location where) {
    run_hooks(PanicInfo{message, true, where});
    throw Panic(std::move(message));
}

void report_escaped(std::source_location where) noexcept {
    try {
        try {
            // Rethrows the exception being handled to learn its type. Outside a catch block this
            // would call std::terminate.
            throw;
        } catch (const std::exception& e) {
            run_hooks(PanicInfo{e.what(), true, where});
        } catch (...) {
            run_hooks(PanicInfo{{}, false, where});
        }
    } catch (...) {
        // A hook that fails while reporting has nothing left to report to.
    }
}

void panic_without_message(std::source_location where) {
    run_hooks(PanicInfo{{}, false, where});
    throw Panic({});
}

}  // namespace mirovane
