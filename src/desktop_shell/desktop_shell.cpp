#include "desktop_shell/desktop_shell.h"

#include <memory>

#include "app/helper_program.h"
#include "app/runtime.h"
#include "config/asset_table.h"
#include "platform/linux/gtk/gtk_desktop.h"
#include "platform/linux/notifier_dbus.h"
#include "platform/linux/tray_sni.h"
#include "popover/desktop_popover.h"
#include "startup/program.h"
#include "tray/desktop_pair_prompt.h"

namespace mirovane {

bool desktop_shell_available() { return gtk_desktop_available(); }

int run_desktop(SetupOptions setup_options, std::function<void(DesktopShell&)> after_setup) {
    auto shell = std::make_shared<DesktopShell>();
    shell->desktop = std::make_shared<GtkDesktop>(setup_options.autostart);
    shell->app = std::make_shared<App>();
    // Weak: the handle holds the popover among its services.
    shell->popover = std::make_shared<DesktopPopover>(shell->desktop, [app = std::weak_ptr(shell->app)] {
        auto running = app.lock();
        return running ? running->managed.tray_rect : nullptr;
    });
    shell->app->services.popover = shell->popover;
    if (!setup_options.pair_prompt)
        setup_options.pair_prompt = std::make_shared<DesktopPairPrompt>(shell->popover, make_dbus_notifier());
    if (!setup_options.tray) setup_options.tray = make_sni_tray(setup_options.log);
    // The keyring's unlock prompt shows on this display.
    setup_options.key_store_may_prompt = true;
    const auto tray = setup_options.tray;
    auto runtime = std::make_shared<SharedRuntime>(0, 4, SharedRuntime::Start::InSetup);
    auto parts = helper_program(shell->app, runtime, std::move(setup_options),
                                [weak = std::weak_ptr(shell), after_setup = std::move(after_setup)](DesktopApp&) {
                                    if (auto running = weak.lock(); running && after_setup) after_setup(*running);
                                });
    const int code = run_program(*shell->desktop, std::move(parts), embedded_assets());
    // The item lives on the process's shared bus connection: take it off when the desktop
    // ends, not only at exit, so that a later desktop in this process can offer its own.
    tray->withdraw();
    return code;
}

}  // namespace mirovane
