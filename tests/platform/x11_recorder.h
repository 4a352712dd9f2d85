#pragma once
// A full-screen window that holds the focus and records the key and button events that
// reach it, decoding keys the way XKB-aware toolkits do: with the client's own copy of the
// keymap (read again whenever the server says it changed), the group and the modifiers the
// event carries, Caps Lock's capitalisation included. Also reads the pointer, the lock
// state and the core keymap of its display.
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/input_injector.h"

namespace mirovane {
inline std::ostream& operator<<(std::ostream& os, const CursorPos& p) { return os << "(" << p.x << ", " << p.y << ")"; }
}  // namespace mirovane

namespace mirovane::test {

struct Seen {
    int type;               // XCB_KEY_PRESS, XCB_KEY_RELEASE, XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE
    std::uint32_t detail;   // keysym for keys, button number for buttons
    std::uint16_t mods;     // the modifier bits of the event's state
    bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Seen& s);

struct LockState {
    std::uint8_t mods = 0;
    std::uint8_t group = 0;
    bool operator==(const LockState&) const = default;
};

class Recorder {
public:
    Recorder(const std::string& display, int width, int height);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    bool ok() const { return win_ != 0; }

    // Everything that reached the window so far (the injector has waited for the server).
    std::vector<Seen> take();
    // The text the key presses spell: Return as a line feed.
    static std::u32string typed(const std::vector<Seen>& seen);

    CursorPos pointer();
    // Waits with a deadline until the pointer is at `at`: a move does not wait for the
    // server, and this connection's query may overtake it.
    CursorPos wait_for_pointer(CursorPos at, std::chrono::milliseconds limit = std::chrono::seconds(5));

    LockState locks();
    void set_locks(LockState s);
    std::vector<xcb_keysym_t> core_keymap();
    // How many 32-bit values the root window's property `name` holds.
    std::size_t root_property_values(const std::string& name);

private:
    void load_keymap();
    std::uint32_t decode(const xcb_key_press_event_t* ev);

    xcb_connection_t* c_;
    xcb_window_t root_ = 0, win_ = 0;
    std::uint8_t xkb_event_ = 0;
    std::int32_t device_ = -1;
    xkb_context* ctx_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* state_ = nullptr;
};

}  // namespace mirovane::test
