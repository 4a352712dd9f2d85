#pragma once
// The program's window-event handler: a close request on any window dismisses that window
// (the popover is never destroyed), and "main" losing the focus hides it (noting when in
// `focus_loss`, when there is one), unless it is a normal window (no tray host), which
// stays. Event-loop thread; failures are ignored.

#include "desktop/desktop.h"
#include "popover/tray_rect.h"

namespace mirovane {

void on_window_event(DesktopApp& desktop, const WindowEvent& event, FocusLossHide* focus_loss);

}  // namespace mirovane
