#pragma once
// The program's window-event handler: a close request on any window dismisses that window
// (the popover is never destroyed), and "main" losing the focus hides it (noting when, in
// FocusLossHide, if registered), unless it is a normal window (no tray host), which stays.
// Event-loop thread; failures are ignored.
#include <string_view>

#include "desktop/desktop.h"

namespace mirovane {

// Takes a window out of the user's way without losing it: a popover is hidden (the tray
// icon opens it again), a normal window is minimised (its task-list entry brings it back).
// This is also what the page's own hide (Escape) does.
Result<void> dismiss_window(DesktopApp& desktop, std::string_view label);

void on_window_event(DesktopApp& desktop, const WindowEvent& event);

}  // namespace mirovane
