#pragma once
// The pointer and the screen it moves on. The root window's size is read with every
// position (both asked at once, one round trip), so a monitor added or a resolution grown
// through RandR is honoured at the next move. Placing the pointer does not wait: the next
// request on the connection is handled after it.
#include <xcb/xcb.h>

#include <optional>

#include "platform/input_injector.h"

namespace mirovane::x11 {

struct PointerView {
    std::optional<CursorPos> pos;          // nothing when the pointer is on another screen
    std::optional<VirtualScreen> screen;
};

PointerView read_pointer(xcb_connection_t* c, xcb_window_t root);
std::optional<VirtualScreen> read_screen(xcb_connection_t* c, xcb_window_t root);
// False when the connection is broken.
bool place_pointer(xcb_connection_t* c, xcb_window_t root, CursorPos p);

}  // namespace mirovane::x11
