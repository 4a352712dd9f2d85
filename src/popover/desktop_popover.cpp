/*
 * Forwards popover requests to the desktop's window "main"; each does nothing once the desktop is
 * gone.
 */
#include "popover/desktop_popover.h"

#include "popover/fit_popover.h"
#include "popover/place_popover.h"

namespace mirovane {

void DesktopPopover::show_near_tray() {
    if (auto desktop = desktop_.lock())
        desktop->post([weak = desktop_, find = tray_rect_] {
            auto tray = find ? find() : nullptr;
            if (auto running = weak.lock()) place_popover(*running, tray.get());
        });
}

void DesktopPopover::fit_height(double css_height) {
    auto desktop = desktop_.lock();
    if (!desktop) return;
    if (auto window = desktop->window("main")) fit_popover(*window, css_height);
}

}  // namespace mirovane
