#pragma once
// Places the popover and shows it: beside the tray icon when `tray` knows its rectangle (see
// placement.h), otherwise, or when the window or its monitor cannot be read, a hidden
// popover goes to the corner of the work area beside the panel of the monitor it lies on
// (bottom right without a panel) and a visible one stays where it is. Then it is shown and
// focused. Event-loop thread; failures are ignored.
#include "desktop/desktop.h"
#include "popover/tray_rect.h"

namespace mirovane {

void place_popover(DesktopApp& desktop, TrayRect* tray);

}  // namespace mirovane
