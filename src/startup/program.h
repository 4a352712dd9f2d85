#pragma once
// The program entry as a function the tests drive with a headless desktop.
#include <cstddef>
#include <functional>
#include <memory>

#include "config/app_config.h"
#include "desktop/desktop.h"

namespace mirovane {

inline constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;
// The exit code after a panic that left the program entry, or a start that failed.
inline constexpr int kPanicExitCode = 101;

struct ProgramParts {
    SetupHandler setup;
    WindowEventHandler on_window_event;
    CommandHandler dispatch_command;
    // Seams for tests; the defaults are the real ones.
    std::function<AppConfig(AssetTable)> build_config = build_app_config;
    std::size_t config_stack_bytes = kConfigThreadStack;
};

// Installs the crash-log panic hook, gives the builder its services and handlers in
// the fixed order, builds the configuration on its own 8 MiB thread and runs the desktop.
// Returns the exit code: the desktop's when it ends, 101 (after one stderr line) when
// building the configuration panicked. Panics "unable to create thread with 8MiB stack: ..."
// when that thread cannot start and "failed to start Mirovane helper: ..." when the desktop
// cannot start; setup errors panic inside the desktop's run.
int run_program(DesktopBuilder& desktop, ProgramParts parts, AssetTable assets);

// For main: runs `body`, turns a panic that leaves it into exit code 101, runs the chosen-
// exit step (unless 101) and the shutdown steps, starts the executable again when a restart
// was asked for, else flushes and ends the process at once (no static destructors under
// detached threads).
[[noreturn]] void exit_with(const std::function<int()>& body);

// Runs `body` to completion on a new joined thread with the given stack size. An error
// when the thread cannot be created; false when `body` panicked (already reported).
Result<bool> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body);

}  // namespace mirovane
