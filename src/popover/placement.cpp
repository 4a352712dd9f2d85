/*
 * Pure arithmetic on a monitor's bounds and work area: beside_tray works in doubles and then
 * rounds, and work_area_corner works in 64-bit integers and then saturates to 32 bits.
 */
#include "popover/placement.h"

#include <algorithm>
#include <cstdint>

#include "core/pixels.h"

namespace mirovane {

PhysPos beside_tray(const std::array<double, 4>& icon, PhysSize window, double scale, const Monitor& monitor) {
    const auto [rx, ry, rw, rh] = icon;
    const double ww = window.width, wh = window.height;
    const double my = monitor.bounds.y, mh = monitor.bounds.height;
    const double ax = monitor.work_area.x, ay = monitor.work_area.y;
    const double aw = monitor.work_area.width, ah = monitor.work_area.height;

    const double low_x = ax + 8 * scale;
    // Raising the upper bound to the lower one keeps std::clamp's bounds in order when the window
    // is wider than the work area, which is why the left edge wins.
    const double high_x = std::max(low_x, ax + aw - ww - 8 * scale);
    // Example at scale 1: icon x 1900, width 20, window width 300, work area x 0, width 1920: the
    // centred x is 1760, clamped to 1612.
    const double x = std::clamp(rx + rw * 0.5 - ww * 0.5, low_x, high_x);

    const double below = ry + rh + 6 * scale, above = ry - wh - 6 * scale;
    const double low_y = ay + 6 * scale;
    const double high_y = std::max(low_y, ay + ah - wh - 6 * scale);
    const double y = std::clamp(ry < my + mh * 0.5 ? below : above, low_y, high_y);

    return {round_to<std::int32_t>(x), round_to<std::int32_t>(y)};
}

PhysPos work_area_corner(const Monitor& monitor, PhysSize window, double scale) {
    const PhysRect& m = monitor.bounds;
    const PhysRect& a = monitor.work_area;
    // How far the work area stands in from each edge of the monitor: a panel's depth.
    const std::int64_t top = std::int64_t(a.y) - m.y;
    const std::int64_t bottom = (std::int64_t(m.y) + m.height) - (std::int64_t(a.y) + a.height);
    const std::int64_t left = std::int64_t(a.x) - m.x;
    const std::int64_t right = (std::int64_t(m.x) + m.width) - (std::int64_t(a.x) + a.width);

    const std::int64_t margin = truncate_to<std::int32_t>(8 * scale);
    const std::int64_t x = left > right ? a.x + margin : std::int64_t(a.x) + a.width - window.width - margin;
    const std::int64_t y = top > bottom ? a.y + margin : std::int64_t(a.y) + a.height - window.height - margin;
    return {saturate_to<std::int32_t>(x), saturate_to<std::int32_t>(y)};
}

}  // namespace mirovane
