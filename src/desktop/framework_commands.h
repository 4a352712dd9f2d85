#pragma once
// The framework commands this shell carries for the page: hiding or asking to close its
// window, and the start-at-login service. Other granted keys answer "not available".
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "desktop/page_bridge.h"
#include "platform/autostart.h"

namespace mirovane {

struct FrameworkHooks {
    std::function<Result<void>(std::string_view window)> hide_window;
    // A close request, which the window-event handler turns into hiding.
    std::function<void(std::string_view window)> request_close;
    // Null when the start-at-login service was not added.
    std::shared_ptr<Autostart> autostart;
};

void add_framework_commands(PageBridge& bridge, FrameworkHooks hooks);

// The bridge a desktop gives its page: the program's commands through `command`, read at
// each call (a handler set after the bridge counts), the page's hide as the window's
// dismissal (a normal window is minimised), and start at login only when that service was
// added.
std::unique_ptr<PageBridge> make_desktop_bridge(DesktopApp& desktop, const AccessAuthority& access,
                                                const CommandHandler& command,
                                                const std::vector<DesktopService>& services,
                                                std::shared_ptr<Autostart> autostart,
                                                std::function<void(std::string_view window)> request_close);

}  // namespace mirovane
