#pragma once
// Input injection on X11.
#include <memory>

#include "platform/input_injector.h"

namespace mirovane {

// The X11 backend (XTest and XKB), from library mirovane_input_x11. `display` null means
// $DISPLAY. Creating it never fails: without a display every operation reports failure.
// The first time it borrows a spare keycode it registers a shutdown step that gives back
// every keycode this process borrowed.
std::unique_ptr<InputInjector> make_x11_input_injector(const char* display = nullptr);

// Gives back the spare keycodes that helpers which are no longer running borrowed and
// never returned (after a crash). Call once at start; quick, and nothing without a display.
void reclaim_x11_keycodes(const char* display = nullptr);

}  // namespace mirovane
