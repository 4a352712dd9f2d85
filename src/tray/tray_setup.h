#pragma once
// The start-up's tray step: builds the icon with its menu and handlers, and has the exit
// path take it off the desktop again. The window "main" follows the tray host: a popover
// while a host shows the icon, a normal window (shown, in the task list) while none does.
// Event-loop thread, once.
#include <memory>
#include <string_view>

#include "core/result.h"
#include "platform/tray.h"
#include "tray/tray_events.h"

namespace mirovane {

// Said once on standard error, the first time no tray host shows the icon.
inline constexpr std::string_view kNoTrayHostLine =
    "no system tray on this desktop: Mirovane is a normal window until a tray shows its icon";

// An error when the image cannot be decoded or the icon cannot be offered at all. Without a
// host at once, the window is made a normal one here and the caller shows it; a host that
// comes or goes later turns the window into the hidden popover, or the shown normal window.
Result<TrayHost> build_tray(const std::shared_ptr<Tray>& tray, TrayActions actions);

// What a change of host does to the window; `show` shows a window that became a normal one.
void follow_tray_host(const TrayActions& actions, TrayHost host, bool show);

}  // namespace mirovane
