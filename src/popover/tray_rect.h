#pragma once
// Where the tray icon was last seen, for placing the popover beside it; and when the
// popover last hid because it lost the focus. Both are managed state that setup registers
// empty; the tray's event handler and the window-event handler write them, placement and
// the tray's click read them. Each lock is held only to copy a value in or out.
#include <array>
#include <chrono>
#include <mutex>
#include <optional>

namespace mirovane {

// The icon's rectangle: x, y, width, height in physical screen pixels.
struct TrayRect {
    std::mutex mutex;
    std::optional<std::array<double, 4>> rect;
};

// Pressing on the tray icon takes the focus from the popover before the icon reports the
// click, so a click meant to close the popover finds it already hidden. A click this soon
// after such a hide counts as that close.
inline constexpr std::chrono::milliseconds kClickAfterFocusLoss{300};

struct FocusLossHide {
    std::mutex mutex;
    std::optional<std::chrono::steady_clock::time_point> at;
};

}  // namespace mirovane
