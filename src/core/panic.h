#pragma once
// Panics mark broken invariants. `panic` runs the process-wide hook chain on the failing
// thread (the crash log is written there), then throws `Panic`, which deliberately does not
// derive from std::exception so that ordinary catch blocks let it through to the root of
// the thread or task, which ends only that thread or task.
#include <functional>
#include <source_location>
#include <string>

namespace mirovane {

struct PanicInfo {
    std::string message;          // empty when has_message is false
    bool has_message = true;
    std::source_location location;
    // "panicked at file:line:col" plus ":\n<message>" when there is one.
    std::string description() const;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// The hook chain: take the current hook (the default one reports on stderr) and install
// another that usually calls the taken one after its own work.
PanicHook take_panic_hook();
void set_panic_hook(PanicHook hook);
void default_panic_hook(const PanicInfo& info);

class Panic {
public:
    explicit Panic(std::string message) : message_(std::move(message)) {}
    const std::string& message() const { return message_; }
private:
    std::string message_;
};

[[noreturn]] void panic(std::string message,
                        std::source_location where = std::source_location::current());
// A panic without a text payload: its description ends with the column.
[[noreturn]] void panic_without_message(std::source_location where = std::source_location::current());

// Reports the exception being handled, which is not a Panic, through the hook chain as
// a panic at `where` (its what() as the message). Call only inside a catch block.
void report_escaped(std::source_location where) noexcept;

// Runs `body` as the root of a thread or task: whatever escapes it ends here. A Panic is
// already reported; any other exception is reported once as a panic at the root, so it
// leaves a crash-log entry too. False when `body` did not finish.
template <class F>
bool run_guarded(F&& body, std::source_location where = std::source_location::current()) noexcept {
    try {
        std::forward<F>(body)();
        return true;
    } catch (const Panic&) {
        return false;
    } catch (...) {
        report_escaped(where);
        return false;
    }
}

}  // namespace mirovane
