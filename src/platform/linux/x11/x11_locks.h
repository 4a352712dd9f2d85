#pragma once
// Lock and latch state around typing. Caps Lock, Num Lock and the other locked modifiers
// change what a key gives (Caps Lock turns "Hello" into "hELLO"), and a latched modifier or
// group would change the next key, so typing clears them first and puts the locks back
// afterwards. Latches are not put back: the typed keys would have used them up.
#include <xcb/xcb.h>
#include "platform/linux/x11/x11_xkb.h"

#include <cstdint>
#include <optional>

#include "platform/linux/x11/x11_keymap.h"

namespace mirovane::x11 {

struct KeyboardLocks {
    std::uint8_t locked_mods = 0, latched_mods = 0;
    std::int16_t latched_group = 0;
    ActiveGroup group;  // what stays active once the latches are gone
};

// One round trip.
std::optional<KeyboardLocks> read_locks(xcb_connection_t* c);

// Each sends its request without waiting; the server applies it in order with the key
// events that follow.
void clear_locks(xcb_connection_t* c, const KeyboardLocks& s);
void restore_locks(xcb_connection_t* c, const KeyboardLocks& s);

}  // namespace mirovane::x11
