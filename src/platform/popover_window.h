#pragma once
// The popover window "main". `PopoverWindow` is the window itself as placement and fitting
// see it, in physical pixels; `Popover` is what commands, sessions and the start-up ask of it.
#include <cstdint>
#include <optional>

#include "core/result.h"

namespace mirovane {

struct PhysPos {
    std::int32_t x = 0, y = 0;
    bool operator==(const PhysPos&) const = default;
};
struct PhysSize {
    std::uint32_t width = 0, height = 0;
    bool operator==(const PhysSize&) const = default;
};
struct PhysRect {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    bool operator==(const PhysRect&) const = default;
};
struct Monitor {
    PhysRect bounds;
    PhysRect work_area;  // the part not covered by panels
    bool operator==(const Monitor&) const = default;
};

// What the window is to the desktop. A popover (beside the tray icon) stays out of the task
// list and hides when it loses the focus. Without a tray host to open it from, the same
// window is a normal one: with a title bar, listed in the task switcher and the dock, not
// kept above other windows, staying when it loses the focus and minimised instead of hidden.
enum class WindowMode { Popover, Normal };

// Event-loop thread only. Queries answer nothing (or an error) when the window system
// cannot tell; actions answer false when they fail.
class PopoverWindow {
public:
    virtual ~PopoverWindow() = default;

    virtual std::optional<bool> is_visible() = 0;
    virtual bool show() = 0;
    virtual bool hide() = 0;
    // Raises the window and gives it the keyboard focus (once it is mapped).
    virtual bool focus() = 0;

    // The window with the frame the window manager draws around it (a normal window's title
    // bar and borders): the frame's top-left corner and its size.
    virtual std::optional<PhysPos> outer_position() = 0;
    virtual std::optional<PhysSize> outer_size() = 0;
    // What that frame adds to the size of the window's content; nothing without a frame.
    virtual PhysSize frame_size() { return {}; }
    // Physical pixels per logical pixel.
    virtual std::optional<double> scale_factor() = 0;
    // The monitor the window lies on; nothing when it lies on none.
    virtual Result<std::optional<Monitor>> current_monitor() = 0;
    // The monitor containing the point; nothing when none does.
    virtual Result<std::optional<Monitor>> monitor_from_point(double x, double y) = 0;
    virtual Result<std::optional<Monitor>> primary_monitor() = 0;

    // The outer position and size, frame included.
    virtual bool set_position(PhysPos position) = 0;
    virtual bool set_size(PhysSize size) = 0;

    virtual WindowMode mode() = 0;
    // Takes effect the next time the window is shown; call it while the window is hidden.
    virtual bool set_mode(WindowMode mode) = 0;
    // Minimises (iconifies) the window; showing it brings it back.
    virtual bool minimize() = 0;
};

class Popover {
public:
    virtual ~Popover() = default;
    // Places the window next to the tray icon, shows and focuses it. Any thread; returns
    // at once (the work is posted to the event loop; failures are ignored).
    virtual void show_near_tray() = 0;
    // Fits the window's height to the page content's height in CSS pixels. Event-loop
    // thread only; failures are ignored.
    virtual void fit_height(double css_height) = 0;
};

}  // namespace mirovane
