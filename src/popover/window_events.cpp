#include "popover/window_events.h"

#include "popover/tray_rect.h"

namespace mirovane {

void on_window_event(DesktopApp& desktop, const WindowEvent& event) {
    switch (event.kind) {
        case WindowEvent::Kind::CloseRequested:
            (void)desktop.hide_window(event.window);
            break;
        case WindowEvent::Kind::FocusLost:
            if (event.window != "main" || !desktop.hide_window(event.window)) break;
            if (auto hide = desktop.state<FocusLossHide>()) {
                std::lock_guard lock(hide->mutex);
                hide->at = std::chrono::steady_clock::now();
            }
            break;
        default:
            break;
    }
}

}  // namespace mirovane
