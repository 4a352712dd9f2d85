#pragma once
// Takes a window out of the user's way without losing it: a popover is hidden (the tray
// icon opens it again), a normal window is minimised (its task-list entry brings it back).
// This is what the page's own hide (Escape) and a close request both do. Event-loop thread.
#include <string_view>

#include "core/result.h"
#include "desktop/desktop.h"

namespace mirovane {

Result<void> dismiss_window(DesktopApp& desktop, std::string_view label);

}  // namespace mirovane
