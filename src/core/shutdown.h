#pragma once
// The helper's one way out. Steps registered here give back what the helper borrowed from
// the desktop (spare X keycodes, the tray item, multicast DNS announcements); they run once,
// on the exit path, after the event loop has ended. SIGINT and SIGTERM ask for that same
// exit, as "Quit" does, instead of killing the process where it stands.
#include <chrono>
#include <functional>
#include <string>

namespace mirovane {

// Registers a step; steps run in reverse order of registration. Any thread.
void on_shutdown(std::string name, std::function<void()> step);

// Runs every registered step once; later calls do nothing. A step that panics or throws
// ends only itself (its failure goes to standard error). Called by `exit_with`.
void run_shutdown_steps();

// Flushes standard output and standard error before the process ends at once. Not every
// stream: a thread blocked reading standard input holds that stream's lock, and flushing
// it would wait forever.
void flush_output();

// How the running desktop is asked to end with a code: normally its exit(code). A SIGINT or
// SIGTERM asks with 0. Any thread. Replacing or clearing it waits for a call in flight: once
// either returns, the earlier request is never called again, so its desktop may go.
void set_exit_request(std::function<void(int code)> request);
// Once the desktop has ended: a signal asks for nothing more, the exit is under way.
void clear_exit_request();
// Asks the running desktop to end with `code`, after calling `first` (both under the same
// guard, so neither happens once the desktop's run is over). False, doing nothing, when no
// desktop runs. Any thread.
bool request_exit(int code, const std::function<void()>& first = {});

// Runs once, just before the process ends by its own or the user's choice (the desktop
// ended with its exit code, a stop signal, the grace after one), but not after a panic
// (exit code 101) or a crash: an update on trial stays. Any thread.
void on_chosen_exit(std::function<void()> step);
// Runs that step now, at most once in the process's life. Called on the exit paths.
void run_chosen_exit_step();

// How long the exit a signal asked for may take before the process is ended anyway.
inline constexpr std::chrono::milliseconds kSignalExitGrace{3000};

// Blocks SIGINT and SIGTERM in the calling thread and starts a thread that waits for them.
// Call it first in main, before any other thread exists, so every thread inherits the mask.
// The first signal calls the exit request (or, when none is set yet, runs the shutdown
// steps and ends the process with code 0). A second one, or the exit still under way after
// `grace` (something it waits on does not answer), ends the process at once with 128 + the
// signal; what a step would give back then waits for the next start (the keycodes) or
// runs out by itself (the announcements). Each of these ends is a chosen one.
void watch_exit_signals(std::chrono::milliseconds grace = kSignalExitGrace);

}  // namespace mirovane
