/*
 * Implements the X11 helpers. Each function that talks to the server opens its own Xlib connection
 * to the default display, makes its requests and closes it again, so none shares a connection with
 * GTK or with another call, and each returns quietly or with defaults when no display opens.
 * FocusThief instead keeps one connection and its mapped window for its whole lifetime.
 */
#include "x11_tools.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdint>
#include <set>

namespace mirovane::test {

// The rectangle is clipped to the capture before x and y are checked. For example, x 1900 and
// width 100 on a 1920-wide capture leave width 20, so columns 1900, 1902 … 1918 are read: 10 per
// sampled row. Each sample packs red, green and blue as 0xRRGGBB, alpha ignored.
std::size_t colours_in(GdkPixbuf* screen, int x, int y, int width, int height) {
    std::set<std::uint32_t> colours;
    width = std::min(width, gdk_pixbuf_get_width(screen) - x);
    height = std::min(height, gdk_pixbuf_get_height(screen) - y);
    if (x < 0 || y < 0) return 0;
    const int stride = gdk_pixbuf_get_rowstride(screen), channels = gdk_pixbuf_get_n_channels(screen);
    const guchar* pixels = gdk_pixbuf_read_pixels(screen);
    for (int row = y; row < y + height; row += 2)
        for (int col = x; col < x + width; col += 2) {
            const guchar* p = pixels + row * stride + col * channels;
            colours.insert(std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
        }
    return colours.size();
}

unsigned long xid_of(GtkWindow* window) { return GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window))); }

WindowGeometry window_geometry(unsigned long xid) {
    WindowGeometry geometry;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return geometry;
    XWindowAttributes attributes;
    ::Window child;
    // Translating the window's origin to the root gives its place on the screen even inside a
    // window manager's frame; if either call fails, the geometry stays all zero and not viewable.
    if (XGetWindowAttributes(display, xid, &attributes) &&
        XTranslateCoordinates(display, xid, attributes.root, 0, 0, &geometry.x, &geometry.y, &child)) {
        geometry.width = attributes.width;
        geometry.height = attributes.height;
        geometry.viewable = attributes.map_state == IsViewable;
    }
    XCloseDisplay(display);
    return geometry;
}

void send_close_request(unsigned long xid) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xid;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With no event mask and no propagation, the event goes to the client that made the window;
    // closing the display flushes it out.
    XSendEvent(display, xid, False, NoEventMask, &event);
    XCloseDisplay(display);
}

void focus_follows_pointer() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    // With PointerRoot, the keyboard goes to whichever window is under the pointer.
    XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
    XCloseDisplay(display);
}

unsigned long input_focus() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 0;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    XCloseDisplay(display);
    return focus;
}

FocusThief::FocusThief() : display_(XOpenDisplay(nullptr)) {
    auto* display = static_cast<Display*>(display_);
    if (!display) return;
    window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 200, 100, 0, 0, 0);
    XMapWindow(display, window_);
    XSync(display, False);
}

FocusThief::~FocusThief() {
    if (auto* display = static_cast<Display*>(display_)) XCloseDisplay(display);
}

bool FocusThief::take_focus() {
    auto* display = static_cast<Display*>(display_);
    if (!display) return false;
    // If the window is unmapped later, the focus falls back to its parent, the root.
    XSetInputFocus(display, window_, RevertToParent, CurrentTime);
    XSync(display, False);
    return true;
}

}  // namespace mirovane::test
