#pragma once
// Input injection on wlroots compositors.
#include <memory>

#include "platform/input_injector.h"

namespace mirovane {

// The wlroots backend (a virtual pointer and a virtual keyboard), from library
// mirovane_input_wlr. `display` null means $WAYLAND_DISPLAY. Creating it never fails:
// without the display or its two managers every operation reports failure. The pointer
// moves relatively; any character types, whatever the user's layout, into native and X11
// windows alike; a long text goes out at a pace windows keep up with.
std::unique_ptr<InputInjector> make_wlr_input_injector(const char* display = nullptr);

// Whether the Wayland display offers both zwlr_virtual_pointer_manager_v1 and
// zwp_virtual_keyboard_manager_v1, which the wlroots backend needs: one connection and one
// round trip, bounded. False without a Wayland display. From library mirovane_input_wlr.
bool wlr_input_offered(const char* display = nullptr);

}  // namespace mirovane
