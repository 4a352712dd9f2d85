#pragma once
// What the tray icon's clicks and menu do. A left click (its release) hides a visible
// popover and otherwise shows it beside the icon, then starts an update check when one is
// due; clicks, entering and moving over the icon record where it is (or that its position
// is unknown). "Pair a phone…" shows the popover; "Quit Mirovane" ends the program with
// code 0. Event-loop thread.
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "desktop/desktop.h"
#include "platform/tray.h"
#include "popover/tray_rect.h"

namespace mirovane {

struct TrayActions {
    DesktopApp& desktop;
    std::shared_ptr<TrayRect> rect;
    std::shared_ptr<FocusLossHide> focus_loss;  // may be null
    std::shared_ptr<Popover> popover;           // may be null: nothing to show
    // Starts an update check when one is due by the tray's threshold; never waits.
    std::function<void()> check_updates;
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    // One standard-error line, without its newline; may be empty.
    std::function<void(std::string_view)> log;
};

void on_menu_event(const TrayActions& actions, std::string_view id);
void on_tray_icon_event(const TrayActions& actions, const TrayEvent& event);

}  // namespace mirovane
