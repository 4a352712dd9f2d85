#pragma once
// Input through the desktop portal's remote desktop (GNOME, KDE). The pointer moves by
// deltas; keys go by their evdev codes, typed characters by their keysyms. The desktop types
// only characters its keyboard map has and drops the others without a word, so each
// character no key of the map gives is reported through `skipped` and left out, and the
// rest of the text is typed. A single character key is the key that gives it in the active
// layout (wayland_keymap.h). A batch that fails part way releases what it pressed first,
// also a press whose call ran out of time (it may still arrive).
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/injection_error.h"
#include "platform/input_injector.h"
#include "platform/linux/portal/portal_remote_desktop.h"

namespace mirovane {

struct PortalInputOptions {
    PortalOptions portal;
    // Wheel units one notch takes (portal_wheel_scale).
    std::int32_t wheel_scale = 1;
    // Hears of each character the desktop cannot type (the worker's error line).
    std::function<void(const InjectionError&)> skipped;
    // The desktop's keyboard map (waiting up to the given time for it; null when there is
    // none) and which of its layouts is active, read when a key needs them. Empty: the
    // compositor's own map ($WAYLAND_DISPLAY) and what the desktop (XDG_CURRENT_DESKTOP)
    // says on the portal's bus.
    std::function<xkb_keymap*(std::chrono::milliseconds wait)> keymap;
    std::function<std::optional<std::uint32_t>()> active_layout;
};

// KDE takes the portal's wheel steps as fine units, 15 of them a notch; others take notches.
std::int32_t portal_wheel_scale(std::string_view current_desktop);

// The session opens at the first command, not here.
std::unique_ptr<InputInjector> make_portal_input_injector(PortalInputOptions options);

}  // namespace mirovane
