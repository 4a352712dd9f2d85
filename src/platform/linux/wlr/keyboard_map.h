#pragma once
// The keymap the virtual keyboard gives the compositor: the keys of a base layout at their
// evdev places (the plain and Shift levels of its first group) and extra keys that each
// carry one keysym the base lacks, so any character types whatever layout the user has.
// Extra keys are reused, the one used longest ago first. Nothing here talks to the
// compositor; the keyboard uploads text() whenever version() moved.
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace mirovane::wlr {

struct KeyPlace {
    std::uint32_t code = 0;  // evdev key code; 0: no key gives the keysym
    bool shift = false;
};

class KeyboardMap {
public:
    // The base from the default rules, model and layout (XKB_DEFAULT_* where set, else
    // "us"). Nothing when the keyboard data cannot be compiled.
    static std::unique_ptr<KeyboardMap> from_default_layout();

    // A key that gives `keysym`: at the plain level, else at the Shift level (only when
    // `shift_ok`), else an extra key.
    KeyPlace find(std::uint32_t keysym, bool shift_ok) const;
    // Puts `keysym` on an extra key: a free one, else the one used longest ago that is not
    // in `keep`. Nothing when every extra key is kept.
    std::optional<std::uint32_t> add_extra(std::uint32_t keysym, const std::set<std::uint32_t>& keep);
    // Marks an extra key as just used.
    void touch(std::uint32_t code);

    // The keymap in XKB text form, and a number that changes with it.
    std::string text() const;
    std::uint64_t version() const { return version_; }
    std::size_t extra_capacity() const { return free_.size() + extras_.size(); }

private:
    struct Levels {
        xkb_keysym_t plain = XKB_KEY_NoSymbol, shifted = XKB_KEY_NoSymbol;
    };
    struct Extra {
        xkb_keysym_t keysym;
        std::uint64_t used;
    };

    std::map<std::uint32_t, Levels> base_;    // evdev code -> keysyms
    std::map<xkb_keysym_t, KeyPlace> index_;  // the base's keys, plain beats Shift, low code first
    std::map<std::uint32_t, Extra> extras_;   // evdev code -> its one keysym
    std::vector<std::uint32_t> free_;         // codes neither the base nor an extra uses
    std::uint64_t version_ = 1;
    std::uint64_t clock_ = 0;
};

}  // namespace mirovane::wlr
