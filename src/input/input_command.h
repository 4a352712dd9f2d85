#pragma once
// One action for the input worker, made from a phone command by the session. The value is
// moved onto the input queue and the worker owns it from then on.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace mirovane {

enum class MouseButton : std::uint8_t { Left, Middle, Right };

// A named key, or `Unicode` carrying one Unicode scalar value in `ch`.
struct InputKey {
    enum Kind : std::uint8_t {
        UpArrow,
        DownArrow,
        LeftArrow,
        RightArrow,
        Escape,
        Tab,
        Backspace,
        Return,
        Space,
        Meta,
        Alt,
        Shift,
        Control,
        F11,
        MediaNextTrack,
        MediaPrevTrack,
        MediaPlayPause,
        VolumeMute,
        VolumeUp,
        VolumeDown,
        Unicode,
    };

    constexpr InputKey(Kind k) : kind(k) {}
    static constexpr InputKey unicode(char32_t c) {
        InputKey key(Unicode);
        key.ch = c;
        return key;
    }

    Kind kind;
    char32_t ch = 0;  // only meaningful for Unicode

    // Named keys are equal by name; Unicode keys only for the same character.
    constexpr bool operator==(const InputKey& o) const {
        return kind == o.kind && (kind != Unicode || ch == o.ch);
    }
};

namespace input {

struct Move {
    std::int32_t dx = 0, dy = 0;
    bool operator==(const Move&) const = default;
};

// A pointer move spread over four steps (Bluetooth sessions); glide_ms is always 25.
struct Glide {
    std::uint64_t glide_ms = 25;
    std::int32_t dx = 0, dy = 0;
    bool operator==(const Glide&) const = default;
};

struct Button {
    bool down = false;  // true = press, false = release
    MouseButton b = MouseButton::Left;
    bool operator==(const Button&) const = default;
};

// Wheel steps: positive dy scrolls down, positive dx tilts right.
struct Scroll {
    std::int32_t dx = 0, dy = 0;
    bool operator==(const Scroll&) const = default;
};

struct Click {
    MouseButton b = MouseButton::Left;
    bool operator==(const Click&) const = default;
};

struct Key {
    InputKey k;
    bool operator==(const Key&) const = default;
};

// UTF-8, 1 to 2000 Unicode scalar values.
struct Text {
    std::string s;
    bool operator==(const Text&) const = default;
};

// Modifiers in the order given (at least one), then the key.
struct Combo {
    std::vector<InputKey> mods;
    InputKey k;
    bool operator==(const Combo&) const = default;
};

}  // namespace input

using InputCommand = std::variant<input::Move, input::Glide, input::Button, input::Scroll,
                                  input::Click, input::Key, input::Text, input::Combo>;

}  // namespace mirovane
