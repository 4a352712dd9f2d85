#pragma once
// Where the input backend's keys come from: the server's keymap, read again after every
// change the server reports (setxkbmap, a layout switch, other programs remapping), the
// active layout group, and spare keycodes borrowed for keysyms no key of that group gives.
// Borrowed keycodes rotate, so a listener that reads the map late still finds the keysym
// of a recent key.
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/injection_error.h"
#include "platform/linux/x11/x11_borrowed_keys.h"
#include "platform/linux/x11/x11_keymap.h"
#include "platform/linux/x11/x11_locks.h"

namespace mirovane::x11 {

class KeySource {
public:
    // Sets up XKB on the connection and asks for its keymap change events.
    static std::variant<std::unique_ptr<KeySource>, InjectionError> open(xcb_connection_t* c, xcb_window_t root,
                                                                         const std::string& display);

    // Reads the lock state (one round trip, after which every keymap change made before it
    // has arrived) and reads the keymap again when it changed.
    std::variant<KeyboardLocks, InjectionError> sync();
    // Handles the events that arrived; true when one was an error for our requests.
    bool drain_events();

    // The key for `ks` in the active group (at the Shift level only when `shift_ok`), else
    // a keycode borrowed for it. Needs sync() first.
    std::variant<KeyChoice, InjectionError> key_for(xkb_keysym_t ks, bool shift_ok);
    // The plain Shift key of the active group; 0 when there is none.
    xcb_keycode_t shift_key();
    bool valid(xcb_keycode_t kc) const;
    // Gives back every keycode borrowed on this connection.
    void give_back() { lender_.give_back(); }

private:
    KeySource(xcb_connection_t* c, xcb_window_t root, const std::string& display, std::int32_t device,
              std::uint8_t xkb_event);
    void refresh_borrowed();
    bool is_scratch(xcb_keycode_t kc) const;

    xcb_connection_t* c_;
    std::int32_t device_;
    std::uint8_t xkb_event_;
    KeyLender lender_;
    std::unique_ptr<Keymap> keymap_;  // null until read, and again after a change
    ActiveGroup group_;
    std::vector<xcb_keycode_t> scratch_;
    std::size_t next_scratch_ = 0;
    std::map<xkb_keysym_t, xcb_keycode_t> bound_;
};

}  // namespace mirovane::x11
