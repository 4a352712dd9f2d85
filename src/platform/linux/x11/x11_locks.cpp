#include "platform/linux/x11/x11_locks.h"

#include "platform/linux/x11/x11_connection.h"

namespace mirovane::x11 {

std::optional<KeyboardLocks> read_locks(xcb_connection_t* c) {
    auto r = reply(c, xcb_xkb_get_state_reply, xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD));
    if (!r) return std::nullopt;
    KeyboardLocks s;
    s.locked_mods = r->lockedMods;
    s.latched_mods = r->latchedMods;
    s.latched_group = r->latchedGroup;
    s.group = {r->baseGroup, r->lockedGroup};
    return s;
}

void clear_locks(xcb_connection_t* c, const KeyboardLocks& s) {
    if (!s.locked_mods && !s.latched_mods && !s.latched_group) return;
    xcb_xkb_latch_lock_state(c, XCB_XKB_ID_USE_CORE_KBD, s.locked_mods, 0, 0, 0, s.latched_mods,
                             s.latched_group != 0, 0);
}

void restore_locks(xcb_connection_t* c, const KeyboardLocks& s) {
    if (!s.locked_mods) return;
    xcb_xkb_latch_lock_state(c, XCB_XKB_ID_USE_CORE_KBD, s.locked_mods, s.locked_mods, 0, 0, 0, 0, 0);
}

}  // namespace mirovane::x11
