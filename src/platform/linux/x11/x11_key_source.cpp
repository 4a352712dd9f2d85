#include "platform/linux/x11/x11_key_source.h"

#include <xkbcommon/xkbcommon-x11.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/linux/x11/x11_errors.h"
#include "platform/linux/x11/x11_xkb.h"

namespace mirovane::x11 {
namespace {

// Listeners resolve keycodes against the map they hold when they read the event, so a
// spare keycode is rebound only after several others, with a short pause per rebinding.
constexpr std::size_t kMaxScratchKeycodes = 8;
constexpr auto kRebindPause = std::chrono::milliseconds(1);

}  // namespace

std::variant<std::unique_ptr<KeySource>, InjectionError> KeySource::open(xcb_connection_t* c, xcb_window_t root,
                                                                          const std::string& display) {
    std::uint8_t xkb_event = 0;
    if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &xkb_event, nullptr)) {
        return kNoXkb;
    }
    std::int32_t device = xkb_x11_get_core_keyboard_device_id(c);
    if (device < 0) return kNoXkb;
    const std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    xcb_xkb_select_events_details_t details{};
    xcb_xkb_select_events_aux(c, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, 0xFF, 0xFF, &details);
    return std::unique_ptr<KeySource>(new KeySource(c, root, display, device, xkb_event));
}

KeySource::KeySource(xcb_connection_t* c, xcb_window_t root, const std::string& display, std::int32_t device,
                     std::uint8_t xkb_event)
    : c_(c), device_(device), xkb_event_(xkb_event), lender_(c, root, display) {}

std::variant<KeyboardLocks, InjectionError> KeySource::sync() {
    auto locks = read_locks(c_);
    if (!locks) return kLost;
    drain_events();
    if (!keymap_) {
        keymap_ = Keymap::load(c_, device_);
        if (!keymap_) return kNoKeymap;
        refresh_borrowed();
    }
    group_ = locks->group;
    return *locks;
}

bool KeySource::drain_events() {
    bool failed = false;
    while (xcb_generic_event_t* ev = xcb_poll_for_queued_event(c_)) {
        std::uint8_t type = ev->response_type & 0x7F;
        if (type == 0) failed = true;
        if (type == xkb_event_) {
            std::uint8_t xkb_type = reinterpret_cast<const std::uint8_t*>(ev)[1];
            if (xkb_type == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkb_type == XCB_XKB_MAP_NOTIFY) keymap_.reset();
        }
        std::free(ev);
    }
    return failed;
}

// After a keymap change: drop bindings the new map no longer carries and pick the spare
// keycodes again, keeping the rotation order of those still usable.
void KeySource::refresh_borrowed() {
    std::erase_if(bound_, [&](const auto& b) { return !keymap_->carries_only(b.second, b.first); });
    std::vector<xcb_keycode_t> empty = keymap_->empty_keycodes();
    auto usable = [&](xcb_keycode_t kc) {
        return std::find(empty.begin(), empty.end(), kc) != empty.end() ||
               std::any_of(bound_.begin(), bound_.end(), [&](const auto& b) { return b.second == kc; });
    };
    std::erase_if(scratch_, [&](xcb_keycode_t kc) { return !usable(kc); });
    for (xcb_keycode_t kc : empty) {
        if (scratch_.size() >= kMaxScratchKeycodes) break;
        if (std::find(scratch_.begin(), scratch_.end(), kc) == scratch_.end()) scratch_.push_back(kc);
    }
}

bool KeySource::is_scratch(xcb_keycode_t kc) const {
    return std::find(scratch_.begin(), scratch_.end(), kc) != scratch_.end();
}

std::variant<KeyChoice, InjectionError> KeySource::key_for(xkb_keysym_t ks, bool shift_ok) {
    if (ks == XKB_KEY_NoSymbol) return kBadEvent;
    KeyChoice choice = keymap_->find(ks, group_);
    // Borrowed keycodes may have been rebound since the keymap was read.
    if (choice.code && !is_scratch(choice.code) && (shift_ok || !choice.shift)) return choice;
    if (auto it = bound_.find(ks); it != bound_.end()) return KeyChoice{it->second, false};
    if (scratch_.empty()) return kNoSpareKeycode;
    xcb_keycode_t kc = scratch_[next_scratch_++ % scratch_.size()];
    std::erase_if(bound_, [kc](const auto& b) { return b.second == kc; });
    switch (lender_.bind(kc, ks)) {
        case KeyLender::Bound::Stopping: return kStopping;
        case KeyLender::Bound::Failed: return kLost;
        case KeyLender::Bound::Yes: break;
    }
    bound_[ks] = kc;
    std::this_thread::sleep_for(kRebindPause);
    return KeyChoice{kc, false};
}

xcb_keycode_t KeySource::shift_key() {
    KeyChoice s = keymap_->find(XKB_KEY_Shift_L, group_);
    return s.shift ? 0 : s.code;
}

bool KeySource::valid(xcb_keycode_t kc) const {
    return keymap_ && kc >= keymap_->min_keycode() && kc <= keymap_->max_keycode();
}

}  // namespace mirovane::x11
