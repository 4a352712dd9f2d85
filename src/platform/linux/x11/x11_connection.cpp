#include "platform/linux/x11/x11_connection.h"

#include <cstring>

namespace mirovane::x11 {

std::optional<Display> connect(const std::string& name) {
    int screen_number = 0;
    Connection conn(xcb_connect(name.empty() ? nullptr : name.c_str(), &screen_number));
    if (xcb_connection_has_error(conn.get())) return std::nullopt;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn.get()));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return std::nullopt;
    xcb_window_t root = it.data->root;
    return Display{std::move(conn), root};
}

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    auto r = reply(c, xcb_intern_atom_reply,
                   xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name));
    return r ? r->atom : 0;
}

bool round_trip(xcb_connection_t* c) {
    return reply(c, xcb_get_input_focus_reply, xcb_get_input_focus(c)) != nullptr;
}

}  // namespace mirovane::x11
