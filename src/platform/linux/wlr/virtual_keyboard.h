#pragma once
// The backend's virtual keyboard: presses and releases keys of its own keymap
// (keyboard_map.h) by evdev code, and tells the compositor the modifier state those keys
// make, which it does not work out itself for a virtual keyboard. A new keymap is
// uploaded before the key that needs it, and the keyboard waits until the compositor has
// taken it, so the focused window reads every later key with it.
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <memory>
#include <set>
#include <variant>
#include <vector>

#include "platform/injection_error.h"
#include "platform/linux/wlr/keyboard_map.h"
#include "platform/linux/wlr/wayland_link.h"

struct zwp_virtual_keyboard_v1;

namespace mirovane::wlr {

inline const InjectionError kNoKeymap{InjectionError::Kind::Mapping, "could not build a keyboard map to type with"};
inline const InjectionError kNoSpareKey{InjectionError::Kind::Mapping,
                                        "no spare key is free to type a character that no key gives"};

class VirtualKeyboard {
public:
    // Creates the keyboard on the link's seat and gives it the base keymap.
    static std::variant<std::unique_ptr<VirtualKeyboard>, InjectionError> create(WaylandLink& link);
    ~VirtualKeyboard();
    VirtualKeyboard(const VirtualKeyboard&) = delete;
    VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

    // The key for `keysym` (see KeyboardMap::find), putting it on an extra key and
    // uploading the keymap when no key gives it.
    std::variant<KeyPlace, InjectionError> key_for(std::uint32_t keysym, bool shift_ok);
    // Whether a key gives `keysym` without an upload.
    bool has(std::uint32_t keysym, bool shift_ok) const { return map_->find(keysym, shift_ok).code != 0; }
    // Gives keys to as many of `keysyms` as fit, the first first, with one upload: a batch
    // of text then needs no upload between its characters.
    InjectOutcome prepare(const std::vector<std::uint32_t>& keysyms);
    // The Shift key of the base layout; 0 when it has none.
    std::uint32_t shift_code() const;

    // Queues a key event and the modifier state after it; the caller flushes.
    void key(std::uint32_t code, bool down);
    bool valid(std::uint32_t code) const { return code >= 1 && code <= 247; }

private:
    VirtualKeyboard(WaylandLink& link, zwp_virtual_keyboard_v1* keyboard, std::unique_ptr<KeyboardMap> map);
    InjectOutcome upload();
    void send_modifiers();
    std::set<std::uint32_t> held_codes() const;

    WaylandLink& link_;
    zwp_virtual_keyboard_v1* keyboard_;
    std::unique_ptr<KeyboardMap> map_;
    std::uint64_t uploaded_ = 0;  // the map version the compositor has
    xkb_context* ctx_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* state_ = nullptr;
    std::multiset<std::uint32_t> down_;  // codes pressed and not yet released
};

}  // namespace mirovane::wlr
