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

// The bottom-right corner of `work_area`, 8 pixels (truncated) inside.
PhysPos work_area_corner(const PhysRect& work_area, PhysSize window, double scale);

}  // namespace mirovane
