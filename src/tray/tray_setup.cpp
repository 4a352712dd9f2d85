/*
 * Builds the tray icon with its menu and click handlers, has shutdown withdraw it, and switches
 * the window "main" between popover and normal mode as the tray host appears or goes away.
 */
#include "tray/tray_setup.h"

#include <atomic>

#include "core/shutdown.h"
#include "tray/tray_spec.h"

namespace mirovane {

void follow_tray_host(const TrayActions& actions, TrayHost host, bool show) {
    auto window = actions.desktop.window("main");
    // Shown means popover; every other host value means a normal window.
    const WindowMode wanted = host == TrayHost::Shown ? WindowMode::Popover : WindowMode::Normal;
    // Without the window, or when it is already in that mode, nothing happens, so repeated reports
    // of one host change nothing.
    if (!window || window->mode() == wanted) return;
    // Hidden while it changes: the desktop reads the window's kind when it is shown.
    (void)window->hide();
    (void)window->set_mode(wanted);
    if (wanted == WindowMode::Normal && show && actions.popover) actions.popover->show_near_tray();
}

Result<TrayHost> build_tray(const std::shared_ptr<Tray>& tray, TrayActions actions) {
    auto spec = tray_spec();
    if (!spec) return err(spec.error());
    // Shared by every copy of the lambda, so the missing-host line is logged once per build,
    // however often the host goes away.
    auto said = std::make_shared<std::atomic_bool>(false);
    auto follow = [actions, said](TrayHost host, bool show) {
        if (host == TrayHost::Missing && !said->exchange(true) && actions.log) actions.log(kNoTrayHostLine);
        follow_tray_host(actions, host, show);
    };
    tray->on_host_change([follow](TrayHost host) { follow(host, true); });
    auto host = tray->build(
        *spec, [actions](std::string_view id) { on_menu_event(actions, id); },
        [actions](const TrayEvent& event) { on_tray_icon_event(actions, event); });
    if (!host) return host;
    on_shutdown("tray icon", [tray] { tray->withdraw(); });
    if (*host == TrayHost::Missing) follow(TrayHost::Missing, false);
    return host;
}

}  // namespace mirovane
