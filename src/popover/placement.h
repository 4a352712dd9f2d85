#pragma once
// Where the popover goes, in physical pixels, as pure arithmetic. `scale` is the window's
// physical pixels per logical pixel; margins are logical pixels times the scale.
#include <array>

#include "platform/popover_window.h"

namespace mirovane {

// Beside the tray icon `icon` (x, y, width, height) on `monitor`, the one holding the
// icon's top-left corner: centred on the icon, below it when the icon is in the upper half
// of the monitor and above it otherwise, 6 pixels from the icon; kept 8 pixels inside the
// work area's left and right edges and 6 inside its top and bottom (the left and top edges
// win when the work area is too small). Rounded half away from zero, saturated.
PhysPos beside_tray(const std::array<double, 4>& icon, PhysSize window, double scale, const Monitor& monitor);

// The corner of the monitor's work area beside its panel, 8 pixels (truncated) inside. The
// work area leaves out the edges that panels take: a panel at the top puts the window in
// the top-right corner, one at the left in the bottom-left; without a panel, or with
// panels as deep on opposite edges, it goes to the bottom-right corner.
PhysPos work_area_corner(const Monitor& monitor, PhysSize window, double scale);

}  // namespace mirovane
