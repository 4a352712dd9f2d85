/*
 * Creates and removes a real dock window on the X display named by the environment. It also reads
 * the window manager's root work area and a window's frame extents back, for tests that run
 * against a live window manager. The panel keeps one display connection for its whole life, while
 * each read opens and closes its own connection, so reads work with or without a panel. A panel
 * whose connection fails stays unshown, and its destructor then does nothing.
 */
#include "x11_panel.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace mirovane::test {
namespace {

// The first four CARDINALs of `property` on `window`.
std::optional<std::array<long, 4>> four_cardinals(unsigned long window, const char* property) {
    // Opens a fresh connection for each call and returns nullopt when no display can be opened.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    // Window 0 stands for the root window, which is where _NET_WORKAREA is read from.
    if (!window) window = DefaultRootWindow(display);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    std::optional<std::array<long, 4>> values;
    // Asks for 4 items from offset 0 and takes them only when the property is of CARDINAL type,
    // format 32, and exactly 4 items came back. Xlib hands format-32 data back as an array of
    // long, hence the cast below.
    if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 4, False, XA_CARDINAL, &type,
                           &format, &count, &left, &data) == Success &&
        type == XA_CARDINAL && format == 32 && count == 4) {
        const auto* longs = reinterpret_cast<const long*>(data);
        values = std::array<long, 4>{longs[0], longs[1], longs[2], longs[3]};
    }
    // Freed whether or not the values were taken.
    if (data) XFree(data);
    XCloseDisplay(display);
    return values;
}

}  // namespace

// A failed connection leaves window_ at 0, so shown() reports false and the destructor skips the
// window.
X11Panel::X11Panel(int screen_width, int depth) : display_(XOpenDisplay(nullptr)) {
    auto* display = static_cast<Display*>(display_);
    if (!display) return;
    window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(screen_width),
                                  static_cast<unsigned>(depth), 0, 0, 0x303030);
    // The dock window type is what makes the window manager treat the window as a panel.
    const Atom dock = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(display, window_, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&dock), 1);
    // left, right, top, bottom, then the start and end of each strip along its edge.
    const long strut[12] = {0, 0, depth, 0, 0, 0, 0, 0, 0, screen_width - 1, 0, 0};
    // For screen_width 1280 and depth 40 this reserves 40 pixels at the top, spanning x from 0 to
    // 1279.
    XChangeProperty(display, window_, XInternAtom(display, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 12);
    // Where it is, as a panel says: the window manager would place it otherwise.
    XSizeHints hints{};
    hints.flags = USPosition | PPosition;
    XSetWMNormalHints(display, window_, &hints);
    // XFlush sends the buffered requests to the server. It does not wait for the window manager to
    // update the work area.
    XMapWindow(display, window_);
    XFlush(display);
}

X11Panel::~X11Panel() {
    auto* display = static_cast<Display*>(display_);
    if (!display) return;
    if (window_) XDestroyWindow(display, window_);
    XCloseDisplay(display);
}

std::optional<std::array<long, 4>> work_area() { return four_cardinals(0, "_NET_WORKAREA"); }

std::optional<std::array<long, 4>> frame_extents(unsigned long xid) { return four_cardinals(xid, "_NET_FRAME_EXTENTS"); }

}  // namespace mirovane::test
