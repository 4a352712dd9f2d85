#pragma once
// One reading of the input worker's events for every Linux backend (X11, the wlroots virtual
// devices, the remote-desktop portal), so the key tables live here once:
// - a named key (virtual-key code) becomes its keysym and its evdev key code;
// - Unicode units become characters (a surrogate pair joined into one) with their keysym;
// - a scan code stays the backend's own key code, as layout_keys reported it;
// - mouse buttons become evdev button codes;
// - the wheel becomes steps of 120 a notch in Linux's direction: positive scrolls down or
//   right (the system's own vertical wheel counts positive away from the user).
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "platform/injection_error.h"
#include "platform/input_injector.h"

namespace mirovane::linux_input {

struct NamedKey {
    std::uint32_t keysym;
    std::uint16_t evdev;  // KEY_*
    bool down;
    bool operator==(const NamedKey&) const = default;
};

struct CharKey {
    char32_t ch;
    std::uint32_t keysym;
    bool down;
    bool operator==(const CharKey&) const = default;
};

struct LayoutKey {
    std::uint16_t code;
    bool down;
    bool operator==(const LayoutKey&) const = default;
};

struct PointerButton {
    std::uint16_t evdev;  // BTN_LEFT, BTN_MIDDLE, BTN_RIGHT
    bool down;
    bool operator==(const PointerButton&) const = default;
};

enum class Axis { Vertical, Horizontal };

struct Wheel {
    Axis axis;
    std::int64_t value120;  // positive: down or right
    // Whole notches, capped, for desktops that take one event per notch.
    std::int64_t notches() const;
    bool operator==(const Wheel&) const = default;
};

// The first half of a surrogate pair: nothing to do until the second comes.
struct Pending {
    bool operator==(const Pending&) const = default;
};

using DesktopEvent = std::variant<Pending, NamedKey, CharKey, LayoutKey, PointerButton, Wheel>;

// Unknown flags or virtual keys, or a low surrogate without its high one.
inline const InjectionError kMeaninglessEvent{InjectionError::Kind::InvalidInput,
                                              "the input event has no meaning here"};

// Reads events in order. A high surrogate is kept until its low one comes, also across
// batches; one reader per backend.
class EventReader {
public:
    std::variant<DesktopEvent, InjectionError> read(const InjectedEvent& e);

    // Reads `e` and hands what it means to `inject` (callable with each DesktopEvent kind);
    // an event without meaning is its own failure.
    template <class Inject>
    InjectOutcome dispatch(const InjectedEvent& e, Inject&& inject) {
        auto meaning = read(e);
        if (auto* error = std::get_if<InjectionError>(&meaning)) return *error;
        return std::visit(std::forward<Inject>(inject), std::get<DesktopEvent>(meaning));
    }

private:
    char16_t high_ = 0;
};

// The presses of one batch that went out, or may have (a call that ran out of time counts
// as delivered), and are not released yet within it. A batch that fails part way sends
// their releases, the last pressed first, before it reports the failure, so that it leaves
// no key or button down.
class BatchPresses {
public:
    // After `e` went out (or may have): a press is remembered, a release forgets the press.
    void went_out(const DesktopEvent& e);
    // The releases owed, the last press first.
    std::vector<DesktopEvent> owed() const;

private:
    std::vector<DesktopEvent> down_;
};

// Reads `events` in order and hands each one's meaning to `inject`, stopping at the first
// that fails; then, when one failed, hands `inject` the releases the batch owes (their own
// failures ignored) and returns the first failure. `may_have_gone` tells whether a failed
// event may still reach the desktop, so that its press counts as delivered.
// `presses` keeps what is still down after the batch.
template <class Inject, class MayHaveGone>
InjectOutcome inject_batch(EventReader& reader, std::span<const InjectedEvent> events, BatchPresses& presses,
                           Inject&& inject, MayHaveGone&& may_have_gone) {
    InjectOutcome result;
    for (const InjectedEvent& e : events) {
        auto meaning = reader.read(e);
        if (auto* error = std::get_if<InjectionError>(&meaning)) {
            result = *error;
            break;
        }
        const DesktopEvent& event = std::get<DesktopEvent>(meaning);
        result = std::visit(inject, event);
        if (!result || may_have_gone(*result)) presses.went_out(event);
        if (result) break;
    }
    if (result) {
        for (const DesktopEvent& release : presses.owed()) (void)std::visit(inject, release);
        presses = {};
    }
    return result;
}

// The key each character or named key went down with, so that its release lifts the same
// key (and Shift) even when the keymap changed in between. Keyed by code point or keysym.
struct DownKey {
    std::uint32_t code = 0;
    bool shift = false;
};

class KeysDown {
public:
    void press(std::uint32_t what, DownKey key) { down_[what] = key; }
    // The key `what` went down with, forgotten now; nothing when it is not down.
    std::optional<DownKey> release(std::uint32_t what) {
        auto it = down_.find(what);
        if (it == down_.end()) return std::nullopt;
        DownKey key = it->second;
        down_.erase(it);
        return key;
    }
    void clear() { down_.clear(); }

private:
    std::map<std::uint32_t, DownKey> down_;
};

// The keysym that stands for `c`: a named one where there is one (U+0430 gives
// Cyrillic_a, U+000D Return), else the Unicode keysym 0x01000000 + c.
std::uint32_t keysym_for_char(char32_t c);

}  // namespace mirovane::linux_input
