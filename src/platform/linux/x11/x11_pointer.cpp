#include "platform/linux/x11/x11_pointer.h"

#include <xcb/xtest.h>

#include <algorithm>

#include "platform/linux/x11/x11_connection.h"

namespace mirovane::x11 {
namespace {

std::optional<VirtualScreen> screen_of(const xcb_get_geometry_reply_t* g) {
    if (!g) return std::nullopt;
    return VirtualScreen{0, 0, g->width, g->height};
}

}  // namespace

PointerView read_pointer(xcb_connection_t* c, xcb_window_t root) {
    auto pointer_cookie = xcb_query_pointer(c, root);
    auto geometry_cookie = xcb_get_geometry(c, root);
    auto pointer = reply(c, xcb_query_pointer_reply, pointer_cookie);
    auto geometry = reply(c, xcb_get_geometry_reply, geometry_cookie);
    PointerView v;
    if (pointer && pointer->same_screen) v.pos = CursorPos{pointer->root_x, pointer->root_y};
    v.screen = screen_of(geometry.get());
    return v;
}

std::optional<VirtualScreen> read_screen(xcb_connection_t* c, xcb_window_t root) {
    return screen_of(reply(c, xcb_get_geometry_reply, xcb_get_geometry(c, root)).get());
}

bool place_pointer(xcb_connection_t* c, xcb_window_t root, CursorPos p) {
    // Coordinates are 16 bits on the wire; out-of-range values would wrap.
    auto x = static_cast<std::int16_t>(std::clamp(p.x, -32768, 32767));
    auto y = static_cast<std::int16_t>(std::clamp(p.y, -32768, 32767));
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, x, y, 0);
    return xcb_flush(c) > 0;
}

}  // namespace mirovane::x11
