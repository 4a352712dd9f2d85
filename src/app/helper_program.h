#pragma once
// What every shell hands the program entry: the `Updates` record, the real setup (then the
// shell's own step), the window-event rule and the command handler over the shared
// application handle.
#include <functional>
#include <memory>

#include "app/setup.h"
#include "startup/program.h"

namespace mirovane {

// `after_setup` runs on the event-loop thread once setup has succeeded.
ProgramParts helper_program(const AppHandle& app, std::shared_ptr<SharedRuntime> runtime, SetupOptions options,
                            std::function<void(DesktopApp&)> after_setup = {});

}  // namespace mirovane
