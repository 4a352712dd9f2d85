#pragma once
// Spare keycodes lent to keysyms that no key of the active layout gives. Each borrowed
// keycode is marked twice so that it can be given back even by a later run after a crash:
// it carries one keysym at both levels of one group, and the root window's
// _MIROVANE_BORROWED_KEYCODES property lists (owner window, keycode, keysym) for it. The
// owner is an unmapped window of the borrowing connection carrying _MIROVANE_KEYCODE_OWNER;
// it goes when that connection ends, so an entry whose owner is gone was left by a run that
// ended without giving back.
//
// A keycode is reset only while it still carries exactly the keysym its entry names, so a
// keymap loaded since (setxkbmap) is never touched.
#include <xcb/xcb.h>

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>

namespace mirovane::x11 {

class KeyLender {
public:
    // `display` is the name the connection was opened with; the exit step reopens it.
    KeyLender(xcb_connection_t* c, xcb_window_t root, std::string display);
    KeyLender(const KeyLender&) = delete;
    KeyLender& operator=(const KeyLender&) = delete;

    enum class Bound { Yes, Stopping, Failed };
    // Marks `code` as borrowed and binds `keysym` to it. The first binding on a display
    // registers the exit step that gives back every keycode the process borrowed there.
    Bound bind(xcb_keycode_t code, std::uint32_t keysym);
    // Gives back every keycode this connection borrowed (and any a crashed run left).
    void give_back();

private:
    bool make_owner();
    void compact();

    xcb_connection_t* c_;
    xcb_window_t root_;
    std::string display_;
    xcb_window_t owner_ = 0;
    xcb_atom_t list_atom_ = 0;
    std::set<std::pair<xcb_keycode_t, std::uint32_t>> listed_;  // our entries in the list
    std::map<xcb_keycode_t, std::uint32_t> current_;             // what each keycode carries now
};

// Gives back every marked keycode whose owner window is gone or is one of `owners`, and
// drops their entries. Keeps the server grabbed while it reads and rewrites, so runs on
// other connections cannot interleave. Any thread, on a connection of its own.
void reclaim_keycodes(xcb_connection_t* c, xcb_window_t root, std::span<const xcb_window_t> owners);

}  // namespace mirovane::x11
