#include "popover/fit_popover.h"

#include <algorithm>

#include "core/pixels.h"

namespace mirovane {

void fit_popover(PopoverWindow& window, double css_height) {
    const auto position = window.outer_position();
    const auto size = window.outer_size();
    const auto scale = window.scale_factor();
    if (!position || !size || !scale) return;
    const double s = *scale;
    // Signed and unsigned values mix below: all of it in 64 bits.
    const std::int64_t px = position->x, py = position->y;
    const std::int64_t ch = size->height;
    // The page's height, and the window manager's frame around it (a normal window's title
    // bar) on top: the window's outer height.
    const std::int64_t content = round_to<std::uint32_t>(css_height * s);
    const std::int64_t frame = window.frame_size().height;
    std::int64_t n = content + frame;
    std::int64_t y = py;

    auto monitor = window.current_monitor();
    if (monitor && *monitor) {
        const Monitor& m = **monitor;
        const std::int64_t ay = m.work_area.y, ah = m.work_area.height;
        const std::int64_t my = m.bounds.y, mh = m.bounds.height;
        n = std::min(n, std::max<std::int64_t>(0, ah - truncate_to<std::uint32_t>(16 * s)));
        if (content == 0 || n <= frame) return;
        // Keep the edge that faces the tray: the top in the upper half, else the bottom.
        if (py + ch / 2 > my + mh / 2) y = py + ch - n;
        const std::int64_t margin = truncate_to<std::int32_t>(8 * s);
        y = std::max(ay + margin, std::min(y, ay + ah - n - margin));
    } else if (content == 0) {
        return;
    }

    if (n != ch) (void)window.set_size({size->width, saturate_to<std::uint32_t>(n)});
    if (y != py) (void)window.set_position({static_cast<std::int32_t>(px), saturate_to<std::int32_t>(y)});
}

}  // namespace mirovane
