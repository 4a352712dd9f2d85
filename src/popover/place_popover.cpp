#include "popover/place_popover.h"

#include "popover/placement.h"
#include "popover/tray_rect.h"

namespace mirovane {
namespace {

// False when the window or its monitor cannot be read, or the move fails: the caller then
// falls back to the corner.
bool place_beside_tray(PopoverWindow& window, const std::array<double, 4>& icon) {
    const auto size = window.outer_size();
    if (!size) return false;
    const double scale = window.scale_factor().value_or(1.0);
    auto monitor = window.monitor_from_point(icon[0], icon[1]);
    if (!monitor || !*monitor) return false;
    return window.set_position(beside_tray(icon, *size, scale, **monitor));
}

// A hidden popover opens in the corner of the work area beside the panel of the monitor it
// lies on (see work_area_corner); a visible one stays where it is.
void place_in_corner(PopoverWindow& window) {
    const auto visible = window.is_visible();
    if (visible && *visible) return;
    auto monitor = window.current_monitor();
    const auto size = window.outer_size();
    const auto scale = window.scale_factor();
    if (!monitor || !*monitor || !size || !scale) return;
    (void)window.set_position(work_area_corner(**monitor, *size, *scale));
}

}  // namespace

void place_popover(DesktopApp& desktop, TrayRect* tray) {
    auto window = desktop.window("main");
    if (!window) return;
    std::optional<std::array<double, 4>> icon;
    if (tray) {
        std::lock_guard lock(tray->mutex);
        icon = tray->rect;
    }
    if (!icon || !place_beside_tray(*window, *icon)) place_in_corner(*window);
    (void)window->show();
    (void)window->focus();
}

}  // namespace mirovane
