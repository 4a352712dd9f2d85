#pragma once
// The keyboard map a Wayland compositor gives its clients (wl_keyboard.keymap on the first
// seat), kept current: the compositor sends a new one when the user changes layouts. The
// portal backend reads it to know which characters the desktop can type and which key gives
// a character. It cannot tell which of several layouts is active (that goes only to the
// window with the focus; input_active_layout.h asks the desktop).
//
// Not thread-safe: the input worker owns it. Every wait is bounded.
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <memory>
#include <optional>

namespace mirovane {

class WaylandKeymap {
public:
    // Nothing when no Wayland display answers (`display` null: $WAYLAND_DISPLAY).
    static std::unique_ptr<WaylandKeymap> connect(const char* display = nullptr);
    ~WaylandKeymap();
    WaylandKeymap(const WaylandKeymap&) = delete;
    WaylandKeymap& operator=(const WaylandKeymap&) = delete;

    // The latest map, after taking in what the compositor sent; waits up to `limit` while
    // there is none yet. Null when none came (no keyboard on the seat, the display gone).
    xkb_keymap* current(std::chrono::milliseconds limit);

    struct State;

private:
    explicit WaylandKeymap(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// True when some key of some layout of `map` gives `sym`, at any level.
bool keymap_has(xkb_keymap* map, xkb_keysym_t sym);
// The key that gives `sym` at its lowest level in the `active` layout; when that layout
// lacks it (or is not known), in the lowest layout that has it: a Latin letter then still
// presses its key while a Cyrillic layout is active, as the desktop's shortcuts expect.
std::optional<xkb_keycode_t> keymap_key_for(xkb_keymap* map, xkb_keysym_t sym,
                                            std::optional<xkb_layout_index_t> active = std::nullopt);

}  // namespace mirovane
