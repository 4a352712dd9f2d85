#pragma once
// The crash log: every panic, on any thread, appends one entry before it is reported
// anywhere else; the next start moves the log aside and reads its last entry.
//
// Entry: "[<unix seconds>] v0.1.0 panicked at <file>:<line>:<col>[:\n<message>]\n<backtrace>\n".
// Entries begin with "[" and end with "\n", so "\n[" marks where the next one starts.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/panic.h"

namespace mirovane {

// $XDG_STATE_HOME/Mirovane Helper/crash.log, else $HOME/.local/state/Mirovane Helper/crash.log;
// none when neither is usable (an empty or relative XDG value counts as unset). The
// environment is read afresh at every call.
std::optional<std::filesystem::path> crash_log_path();

// One whole entry. Invalid UTF-8 in the description or backtrace becomes U+FFFD, so one bad
// byte cannot make the log unreadable for every later start.
std::string format_crash_entry(std::uint64_t unix_seconds, const PanicInfo& info,
                               std::string_view backtrace);

// Creates the folder and appends `entry` with one write on an append-mode descriptor, so
// concurrent panics give whole entries. Every failure is ignored.
void append_crash_entry(const std::filesystem::path& log, std::string_view entry);

// The hook that writes the entry (with the calling thread's backtrace), then calls
// `previous`.
PanicHook crash_log_hook(PanicHook previous);

// Takes the current hook and installs crash_log_hook on top of it; also installs a
// std::terminate backstop that logs an uncaught non-panic exception the same way.
void install_panic_hook();

// At start: reads the whole log; when it is readable and valid UTF-8, moves it to
// crash.prev.log (replacing it) and returns true when its last entry names the Bluetooth
// peripheral layer ("ble_peripheral" or "ble-peripheral"). Anything else: false, and a log
// that could not be read or decoded stays where it is.
bool check_crash_log();
bool check_crash_log_at(const std::filesystem::path& log);


}  // namespace mirovane
