#pragma once
// The program's window-event handler: a close request on any window hides that window
// instead (the popover is never destroyed), and "main" losing the focus hides it (noting
// when, in FocusLossHide, if registered).
// Event-loop thread; failures to hide are ignored.
#include "platform/desktop.h"

namespace mirovane {

void on_window_event(DesktopApp& desktop, const WindowEvent& event);

}  // namespace mirovane
