#include "platform/linux/input_translation.h"

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <optional>

namespace mirovane::linux_input {
namespace {

struct NamedCodes {
    std::uint32_t keysym;
    std::uint16_t evdev;
};

// The left-hand key where a key comes in two.
std::optional<NamedCodes> named_codes(std::uint16_t code) {
    switch (code) {
        case vk::kBack: return NamedCodes{XKB_KEY_BackSpace, KEY_BACKSPACE};
        case vk::kTab: return NamedCodes{XKB_KEY_Tab, KEY_TAB};
        case vk::kReturn: return NamedCodes{XKB_KEY_Return, KEY_ENTER};
        case vk::kShift: return NamedCodes{XKB_KEY_Shift_L, KEY_LEFTSHIFT};
        case vk::kControl: return NamedCodes{XKB_KEY_Control_L, KEY_LEFTCTRL};
        case vk::kMenu: return NamedCodes{XKB_KEY_Alt_L, KEY_LEFTALT};
        case vk::kEscape: return NamedCodes{XKB_KEY_Escape, KEY_ESC};
        case vk::kSpace: return NamedCodes{XKB_KEY_space, KEY_SPACE};
        case vk::kLeft: return NamedCodes{XKB_KEY_Left, KEY_LEFT};
        case vk::kUp: return NamedCodes{XKB_KEY_Up, KEY_UP};
        case vk::kRight: return NamedCodes{XKB_KEY_Right, KEY_RIGHT};
        case vk::kDown: return NamedCodes{XKB_KEY_Down, KEY_DOWN};
        case vk::kLWin: return NamedCodes{XKB_KEY_Super_L, KEY_LEFTMETA};
        case vk::kF11: return NamedCodes{XKB_KEY_F11, KEY_F11};
        case vk::kVolumeMute: return NamedCodes{XKB_KEY_XF86AudioMute, KEY_MUTE};
        case vk::kVolumeDown: return NamedCodes{XKB_KEY_XF86AudioLowerVolume, KEY_VOLUMEDOWN};
        case vk::kVolumeUp: return NamedCodes{XKB_KEY_XF86AudioRaiseVolume, KEY_VOLUMEUP};
        case vk::kMediaNextTrack: return NamedCodes{XKB_KEY_XF86AudioNext, KEY_NEXTSONG};
        case vk::kMediaPrevTrack: return NamedCodes{XKB_KEY_XF86AudioPrev, KEY_PREVIOUSSONG};
        case vk::kMediaPlayPause: return NamedCodes{XKB_KEY_XF86AudioPlay, KEY_PLAYPAUSE};
    }
    return std::nullopt;
}

bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

std::variant<DesktopEvent, InjectionError> read_mouse(const MouseInput& m) {
    switch (m.flags) {
        case mouse_flags::kLeftDown: return PointerButton{BTN_LEFT, true};
        case mouse_flags::kLeftUp: return PointerButton{BTN_LEFT, false};
        case mouse_flags::kMiddleDown: return PointerButton{BTN_MIDDLE, true};
        case mouse_flags::kMiddleUp: return PointerButton{BTN_MIDDLE, false};
        case mouse_flags::kRightDown: return PointerButton{BTN_RIGHT, true};
        case mouse_flags::kRightUp: return PointerButton{BTN_RIGHT, false};
        // Away from the user is up, which Linux counts negative.
        case mouse_flags::kWheel: return Wheel{Axis::Vertical, -std::int64_t{m.mouse_data}};
        case mouse_flags::kHWheel: return Wheel{Axis::Horizontal, std::int64_t{m.mouse_data}};
    }
    return kMeaninglessEvent;
}

}  // namespace

std::int64_t Wheel::notches() const { return wheel_clicks(value120); }

namespace {

// What a key or button event stands for, and whether it is a press; nothing for the rest.
struct Pressable {
    int kind;
    std::uint32_t id;
    bool down;
};

std::optional<Pressable> pressable(const DesktopEvent& e) {
    if (const auto* k = std::get_if<NamedKey>(&e)) return Pressable{1, k->evdev, k->down};
    if (const auto* k = std::get_if<CharKey>(&e)) return Pressable{2, static_cast<std::uint32_t>(k->ch), k->down};
    if (const auto* k = std::get_if<LayoutKey>(&e)) return Pressable{3, k->code, k->down};
    if (const auto* b = std::get_if<PointerButton>(&e)) return Pressable{4, b->evdev, b->down};
    return std::nullopt;
}

DesktopEvent released(DesktopEvent e) {
    std::visit(
        [](auto& ev) {
            if constexpr (requires { ev.down; }) ev.down = false;
        },
        e);
    return e;
}

}  // namespace

void BatchPresses::went_out(const DesktopEvent& e) {
    auto p = pressable(e);
    if (!p) return;
    if (p->down) {
        down_.push_back(e);
        return;
    }
    for (auto it = down_.rbegin(); it != down_.rend(); ++it) {
        auto q = pressable(*it);
        if (q->kind == p->kind && q->id == p->id) {
            down_.erase(std::next(it).base());
            return;
        }
    }
}

std::vector<DesktopEvent> BatchPresses::owed() const {
    std::vector<DesktopEvent> out;
    for (auto it = down_.rbegin(); it != down_.rend(); ++it) out.push_back(released(*it));
    return out;
}

std::uint32_t keysym_for_char(char32_t c) {
    xkb_keysym_t ks = xkb_utf32_to_keysym(c);
    if (ks == XKB_KEY_NoSymbol && c > 0 && c <= 0x10FFFF) ks = 0x01000000 | c;
    return ks;
}

std::variant<DesktopEvent, InjectionError> EventReader::read(const InjectedEvent& e) {
    if (const auto* m = std::get_if<MouseInput>(&e)) return read_mouse(*m);
    const auto& k = std::get<KeyboardInput>(e);
    const bool down = !(k.flags & key_flags::kKeyUp);
    if (k.flags & key_flags::kUnicode) {
        char16_t u = k.scan;
        if (is_high_surrogate(u)) {
            if (down) high_ = u;
            return Pending{};
        }
        char32_t ch = u;
        if (is_low_surrogate(u)) {
            if (!high_) return kMeaninglessEvent;
            ch = 0x10000 + ((static_cast<char32_t>(high_) - 0xD800) << 10) + (u - 0xDC00);
            if (!down) high_ = 0;
        }
        return CharKey{ch, keysym_for_char(ch), down};
    }
    if (k.flags & key_flags::kScanCode) return LayoutKey{k.scan, down};
    auto named = named_codes(k.vk);
    if (!named) return kMeaninglessEvent;
    return NamedKey{named->keysym, named->evdev, down};
}

}  // namespace mirovane::linux_input
