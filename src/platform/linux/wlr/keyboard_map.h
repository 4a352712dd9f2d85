#pragma once
// The keymap the virtual keyboard gives the compositor: the keys of a base layout at their
// evdev places (the plain and Shift levels of its first group), and spare places, "slots",
// that each carry one keysym the base lacks, so any character types whatever layout the user
// has. A slot is a key, a group and a level: the first group of the keys the base leaves
// empty, then the other three groups of every key but the modifiers, each at four levels
// (plain, Shift, Mod5, Shift+Mod5): about 2,800 slots with a US base, more than the
// characters of the longest text. Plain levels are handed out first, the base's empty keys
// first of all; the keyboard presses a slot with its group locked and its level's
// modifiers set.
//
// X clients (through XWayland) read each queued key event with the keymap that is current
// when they read it, so a slot keeps its keysym while events typed with it may still be
// unread: only a slot last used at least kReuseAfter ago, and not kept, takes a new one.
// Nothing here talks to the compositor; the keyboard uploads text() whenever version() moved.
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace mirovane::wlr {

struct KeyPlace {
    std::uint32_t code = 0;  // evdev key code; 0: no key gives the keysym
    bool shift = false;      // a key of the base at its Shift level
    std::uint8_t group = 0;  // a slot's group and level (0 for the base's keys)
    std::uint8_t level = 0;

    // Code, group and level in one number (a slot's id, and the backend's own key code).
    std::uint16_t packed() const { return static_cast<std::uint16_t>(code | group << 8 | level << 10); }
    static KeyPlace unpack(std::uint16_t packed) {
        return {packed & 0xFFu, false, static_cast<std::uint8_t>((packed >> 8) & 3u),
                static_cast<std::uint8_t>((packed >> 10) & 3u)};
    }
    bool operator==(const KeyPlace&) const = default;
};

// Slots that must keep their keysym: those of keys held down, and those a batch uses.
struct KeepSlots {
    std::set<std::uint32_t> codes;
    std::set<std::uint16_t> slots;
    bool has(std::uint16_t slot) const { return slots.contains(slot) || codes.contains(slot & 0xFFu); }
};

class KeyboardMap {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kReuseAfter{2000};

    // The base from the default rules, model and layout (XKB_DEFAULT_* where set, else
    // "us"). Nothing when the keyboard data cannot be compiled.
    static std::unique_ptr<KeyboardMap> from_default_layout();

    // A key that gives `keysym`: at the plain level, else at the Shift level (only when
    // `shift_ok`), else a slot.
    KeyPlace find(std::uint32_t keysym, bool shift_ok) const;
    // Puts `keysym` on a slot: a free one, else the one used longest ago, if that was at
    // least kReuseAfter before `now` and it is not kept. Nothing when no slot may take it.
    std::optional<KeyPlace> add_extra(std::uint32_t keysym, const KeepSlots& keep, Clock::time_point now);
    // When add_extra can next take a slot that is not kept; nothing when every slot is kept.
    std::optional<Clock::time_point> next_reusable(const KeepSlots& keep) const;
    // Marks a slot as used at `now` (the base's keys are left alone).
    void touch(const KeyPlace& place, Clock::time_point now);

    // The keymap in XKB text form, and a number that changes with it.
    std::string text() const;
    std::uint64_t version() const { return version_; }
    std::size_t extra_capacity() const { return slots_.size(); }

private:
    struct Levels {
        xkb_keysym_t plain = XKB_KEY_NoSymbol, shifted = XKB_KEY_NoSymbol;
    };
    struct Extra {
        xkb_keysym_t keysym;
        Clock::time_point used;
    };

    std::map<std::uint32_t, Levels> base_;                 // evdev code -> keysyms
    std::map<xkb_keysym_t, KeyPlace> index_;               // the base's keys, plain beats Shift, low code first
    std::vector<std::uint16_t> slots_;                     // every slot, in the order they are handed out
    std::size_t fresh_ = 0;                                // slots_[fresh_..] never carried a keysym
    std::map<std::uint16_t, Extra> extras_;                // slot -> its keysym
    std::unordered_map<xkb_keysym_t, std::uint16_t> placed_;  // keysym -> its slot
    std::uint64_t version_ = 1;
};

}  // namespace mirovane::wlr
