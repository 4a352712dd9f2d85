#pragma once
// The backend's virtual keyboard: presses and releases keys of its own keymap
// (keyboard_map.h) by evdev code, and tells the compositor the modifier state those keys
// make, which it does not work out itself for a virtual keyboard. A slot's key is pressed
// with the slot's group locked and its level's modifiers set; other keys with neither. A new
// keymap is uploaded before the key that needs it, and the keyboard waits until the
// compositor has taken it, so the focused window reads every later key with it.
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

    // The key for `keysym` (see KeyboardMap::find), putting it on a slot and uploading the
    // keymap when no key gives it. Waits (up to KeyboardMap::kReuseAfter) when every slot
    // was used too recently to take another keysym.
    std::variant<KeyPlace, InjectionError> key_for(std::uint32_t keysym, bool shift_ok);
    // Whether a key gives `keysym` without an upload.
    bool has(std::uint32_t keysym, bool shift_ok) const { return map_->find(keysym, shift_ok).code != 0; }
    // Gives keys to all of `keysyms` (as many as fit, the first first), with one upload: a
    // batch of text then needs no upload between its characters.
    InjectOutcome prepare(const std::vector<std::uint32_t>& keysyms);
    // The Shift key of the base layout; 0 when it has none.
    std::uint32_t shift_code() const;

    // Queues a key event (with the group and modifiers a slot needs before a press) and the
    // modifier state after it; the caller flushes.
    void key(const KeyPlace& place, bool down);
    void key(std::uint32_t code, bool down) { key(KeyPlace{code}, down); }
    // After a batch: the group and modifiers a slot set go back to the keys' own.
    void end_batch();
    bool valid(std::uint32_t code) const { return code >= 1 && code <= 247; }

private:
    VirtualKeyboard(WaylandLink& link, zwp_virtual_keyboard_v1* keyboard, std::unique_ptr<KeyboardMap> map);
    InjectOutcome upload();
    void send_modifiers(bool always = false);
    void set_slot(std::uint8_t group, std::uint8_t level);
    KeepSlots held() const;
    // A slot for `keysym`, waiting for one to become free to take; nothing when all are kept.
    std::optional<KeyPlace> add_extra(std::uint32_t keysym, const KeepSlots& keep);

    WaylandLink& link_;
    zwp_virtual_keyboard_v1* keyboard_;
    std::unique_ptr<KeyboardMap> map_;
    std::uint64_t uploaded_ = 0;  // the map version the compositor has
    xkb_context* ctx_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* state_ = nullptr;
    std::multiset<std::uint32_t> down_;  // codes pressed and not yet released
    xkb_mod_mask_t shift_mask_ = 0, mod5_mask_ = 0;
    std::uint8_t group_ = 0, level_ = 0;  // what the last slot pressed set
    struct Sent {
        xkb_mod_mask_t depressed = 0, latched = 0, locked = 0, group = 0;
        bool operator==(const Sent&) const = default;
    };
    std::optional<Sent> sent_;  // the modifier state the compositor last heard
};

}  // namespace mirovane::wlr
