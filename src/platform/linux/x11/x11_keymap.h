#pragma once
// The keyboard map as the X server holds it (compiled by libxkbcommon) and where each
// keysym sits in the layout group that is active: the key that gives it with no modifier,
// else with Shift alone. Keys are never looked up in a group the user is not in.
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace mirovane::x11 {

struct KeyChoice {
    xcb_keycode_t code = 0;  // 0: no key gives the keysym
    bool shift = false;
};

// The groups that make the active one: the base group (from held group keys) and the
// locked group. Latched groups are cleared before typing.
struct ActiveGroup {
    std::int32_t base = 0, locked = 0;
    auto operator<=>(const ActiveGroup&) const = default;
};

class Keymap {
public:
    // Nothing when the server's map cannot be read.
    static std::unique_ptr<Keymap> load(xcb_connection_t* c, std::int32_t device);
    ~Keymap();
    Keymap(const Keymap&) = delete;
    Keymap& operator=(const Keymap&) = delete;

    KeyChoice find(xkb_keysym_t ks, ActiveGroup group);
    // True when `code` gives `ks` and nothing else, in every group and at every level.
    bool carries_only(xcb_keycode_t code, xkb_keysym_t ks) const;
    // Keycodes that give no keysym at all, highest first.
    std::vector<xcb_keycode_t> empty_keycodes() const;
    xcb_keycode_t min_keycode() const;
    xcb_keycode_t max_keycode() const;

private:
    Keymap(xkb_context* ctx, xkb_keymap* map);
    const std::unordered_map<xkb_keysym_t, KeyChoice>& index_for(ActiveGroup group);

    xkb_context* ctx_;
    xkb_keymap* map_;
    xkb_mod_mask_t shift_mask_ = 0;
    std::map<ActiveGroup, std::unordered_map<xkb_keysym_t, KeyChoice>> indexes_;
};

}  // namespace mirovane::x11
