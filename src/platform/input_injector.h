#pragma once
// What the input worker needs of the desktop: move the pointer, inject a batch of keyboard
// and mouse events, and find the key that produces a character. One thread (the input
// worker) owns an injector; nothing here is called from any other thread.
//
// Events are records with the meaning of the system's SendInput INPUT records (virtual-key
// codes, scan codes, UTF-16 units, wheel deltas of 120 per notch), so the executor above
// stays the same on every desktop. A Linux backend reads them through one shared
// translation (platform/linux/input_translation.h) into keysyms, evdev key and button codes
// and wheel steps, and says in its own words why a step failed.
//
// The pointer moves one of two ways, as pointer_motion() says:
// - Absolute (X11): the executor reads the cursor and the virtual screen, clamps the target
//   to the screen and places the cursor there (cursor_pos, virtual_screen, set_cursor_pos).
// - Relative (the Wayland backends, whose clients cannot read the pointer): the executor
//   hands each move, and each step of a glide, to move_cursor_relative as a delta; the
//   compositor keeps the pointer on its outputs. No acceleration applies either way.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "platform/injection_error.h"

namespace mirovane {

namespace mouse_flags {
inline constexpr std::uint32_t kLeftDown = 0x0002;
inline constexpr std::uint32_t kLeftUp = 0x0004;
inline constexpr std::uint32_t kRightDown = 0x0008;
inline constexpr std::uint32_t kRightUp = 0x0010;
inline constexpr std::uint32_t kMiddleDown = 0x0020;
inline constexpr std::uint32_t kMiddleUp = 0x0040;
inline constexpr std::uint32_t kWheel = 0x0800;   // mouse_data > 0: away from the user (up)
inline constexpr std::uint32_t kHWheel = 0x1000;  // mouse_data > 0: tilt right
}  // namespace mouse_flags

namespace key_flags {
inline constexpr std::uint32_t kExtendedKey = 0x0001;
inline constexpr std::uint32_t kKeyUp = 0x0002;
inline constexpr std::uint32_t kUnicode = 0x0004;   // scan holds one UTF-16 unit
inline constexpr std::uint32_t kScanCode = 0x0008;  // scan holds a key's scan code, vk is 0
}  // namespace key_flags

// Virtual-key codes of the named keys.
namespace vk {
inline constexpr std::uint16_t kBack = 0x08, kTab = 0x09, kReturn = 0x0D, kShift = 0x10,
                               kControl = 0x11, kMenu = 0x12, kEscape = 0x1B, kSpace = 0x20,
                               kLeft = 0x25, kUp = 0x26, kRight = 0x27, kDown = 0x28,
                               kLWin = 0x5B, kF11 = 0x7A, kVolumeMute = 0xAD,
                               kVolumeDown = 0xAE, kVolumeUp = 0xAF, kMediaNextTrack = 0xB0,
                               kMediaPrevTrack = 0xB1, kMediaPlayPause = 0xB3;
}  // namespace vk

inline constexpr std::int32_t kWheelDelta = 120;
// Every injected event carries this marker so our own input can be told apart.
inline constexpr std::uintptr_t kInjectedExtraInfo = 100;
// Backends that send one event per wheel notch send at most this many per event.
inline constexpr std::int64_t kMaxWheelClicks = 100;

struct CursorPos {
    std::int32_t x = 0, y = 0;
    bool operator==(const CursorPos&) const = default;
};

// The bounding box of all monitors: origin and size.
struct VirtualScreen {
    std::int32_t x = 0, y = 0, cx = 0, cy = 0;
};

struct MouseInput {
    std::uint32_t flags = 0;       // mouse_flags
    std::int32_t mouse_data = 0;   // wheel delta for kWheel / kHWheel
    std::uintptr_t extra_info = 0;
    bool operator==(const MouseInput&) const = default;
};

struct KeyboardInput {
    std::uint16_t vk = 0;
    std::uint16_t scan = 0;
    std::uint32_t flags = 0;       // key_flags
    std::uintptr_t extra_info = 0;
    bool operator==(const KeyboardInput&) const = default;
};

using InjectedEvent = std::variant<MouseInput, KeyboardInput>;

// Notches one wheel event turns, for backends that send one event per notch: |delta| / 120,
// capped, so a huge scroll cannot flood the desktop with millions of clicks.
inline std::int64_t wheel_clicks(std::int64_t delta) {
    std::int64_t n = (delta < 0 ? -delta : delta) / kWheelDelta;
    return n < kMaxWheelClicks ? n : kMaxWheelClicks;
}

enum class PointerMotion { Absolute, Relative };

class InputInjector {
public:
    virtual ~InputInjector() = default;

    virtual PointerMotion pointer_motion() const = 0;

    // Absolute backends. The defaults are those of a backend that cannot read or place the
    // cursor.
    virtual std::optional<CursorPos> cursor_pos() { return std::nullopt; }
    virtual VirtualScreen virtual_screen() { return {}; }
    // Places the cursor absolutely; false on failure.
    virtual bool set_cursor_pos(CursorPos) { return false; }

    // Relative backends: moves the pointer by (dx, dy) pixels; nullopt when it moved, else
    // why not in the backend's words.
    virtual InjectOutcome move_cursor_relative(std::int32_t /*dx*/, std::int32_t /*dy*/) {
        return InjectionError{InjectionError::Kind::Simulate, kCursorMoveFailed};
    }

    // Injects the events in order, stopping at the first that cannot go in; nullopt when
    // every event went in. Key-downs and key-ups arrive in pairs or apart (a chord's
    // modifiers); a character outside the Basic Multilingual Plane comes as the down and up
    // of its high surrogate, then of its low one.
    virtual InjectOutcome send_input(std::span<const InjectedEvent> events) = 0;
    // The codes of the key that produces `c` on the active layout, pressed without any
    // shift state (a character that needs Shift gives its unshifted key); an error when
    // there is none. The codes are the backend's own: it gets them back as kScanCode
    // events and nothing else reads them.
    virtual std::variant<std::vector<std::uint16_t>, InjectionError> layout_keys(char32_t c) = 0;
};

}  // namespace mirovane
