#include "popover/window_events.h"

#include "desktop/dismiss_window.h"

namespace mirovane {

void on_window_event(DesktopApp& desktop, const WindowEvent& event, FocusLossHide* focus_loss) {
    switch (event.kind) {
        case WindowEvent::Kind::CloseRequested:
            (void)dismiss_window(desktop, event.window);
            break;
        case WindowEvent::Kind::FocusLost: {
            if (event.window != "main") break;
            // A normal window stays when the user turns to another one. A window already
            // hidden (by a click on the icon) was not hidden by this loss of focus.
            auto window = desktop.window(event.window);
            if (window && (window->mode() == WindowMode::Normal || window->is_visible() == false)) break;
            if (!desktop.hide_window(event.window)) break;
            if (focus_loss) {
                std::lock_guard lock(focus_loss->mutex);
                focus_loss->at = std::chrono::steady_clock::now();
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace mirovane
