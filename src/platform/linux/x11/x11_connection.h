#pragma once
// An XCB connection of the input backend's own, and the small helpers its parts share.
// XCB reports each request's error as a value, so nothing here touches Xlib's process-wide
// error handler (which GDK also uses).
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace mirovane::x11 {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

struct DisconnectDeleter {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, DisconnectDeleter>;

struct Display {
    Connection conn;
    xcb_window_t root = 0;
};

// `name` empty means $DISPLAY. Nothing when the display cannot be reached.
std::optional<Display> connect(const std::string& name);

// The reply to `cookie`, or null when the request failed (its error is dropped).
template <class Fn, class Cookie>
auto reply(xcb_connection_t* c, Fn fn, Cookie cookie) {
    using T = std::remove_pointer_t<decltype(fn(c, cookie, nullptr))>;
    xcb_generic_error_t* error = nullptr;
    Reply<T> r(fn(c, cookie, &error));
    std::free(error);
    return r;
}

// 0 when the atom cannot be made.
xcb_atom_t intern(xcb_connection_t* c, const char* name);

// Waits until the server has handled every request sent so far. False when the connection
// broke.
bool round_trip(xcb_connection_t* c);

}  // namespace mirovane::x11
