#pragma once
// A desktop panel along one edge of the screen, as a window manager sees one: a dock window
// that reserves its strip (_NET_WM_STRUT_PARTIAL), which the window manager leaves out of the
// work area. Xlib stays in its own file: its macros clash with other headers.
#include <array>
#include <optional>

namespace mirovane::test {

class X11Panel {
public:
    // A strip `depth` pixels deep across the top of a `screen_width` wide screen.
    X11Panel(int screen_width, int depth);
    ~X11Panel();
    X11Panel(const X11Panel&) = delete;
    X11Panel& operator=(const X11Panel&) = delete;
    bool shown() const { return window_ != 0; }

private:
    void* display_;
    unsigned long window_ = 0;
};

// The first rectangle (x, y, width, height) of the root window's _NET_WORKAREA.
std::optional<std::array<long, 4>> work_area();

// The window manager's frame around a window: left, right, top and bottom (_NET_FRAME_EXTENTS).
std::optional<std::array<long, 4>> frame_extents(unsigned long xid);

}  // namespace mirovane::test
