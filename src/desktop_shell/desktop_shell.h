#pragma once
// The helper on a desktop: the real setup behind the GTK shell, with the popover window
// "main" showing the embedded page.
#include <functional>
#include <memory>

#include "app/setup.h"
#include "platform/linux/gtk/gtk_desktop.h"

namespace mirovane {

// What the shell is made of, for a look from tests.
struct DesktopShell {
    std::shared_ptr<GtkDesktop> desktop;
    AppHandle app;
    std::shared_ptr<Popover> popover;
};

// True when the desktop shell can run here (an X display opens). Call it first on the
// thread that will run the shell.
bool desktop_shell_available();

// Runs the whole program; returns its exit code. `after_setup` runs on the event-loop
// thread once setup has succeeded.
int run_desktop(SetupOptions setup_options, std::function<void(DesktopShell&)> after_setup = {});

}  // namespace mirovane
