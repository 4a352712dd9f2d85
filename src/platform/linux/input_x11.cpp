// Input injection through the XTest extension. The worker's events keep their system
// meaning (virtual keys, scan codes, UTF-16 units, wheel deltas); this file maps them onto
// X11: virtual keys become keysyms, scan codes are X keycodes (as key_scan reports them),
// and a character that no key produces is typed through a spare keycode that is bound to
// it for the moment.
//
// Xlib's error handler is process-wide and fatal by default, so every request here is
// checked up front (keycodes and buttons in range) rather than trapped afterwards.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/input_injector.h"

namespace mirovane {

namespace {

// Listeners resolve keycodes against the map they hold when they read the event, so a
// spare keycode is rebound only after several others, with a short pause per rebinding.
constexpr std::size_t kMaxScratchKeycodes = 8;
constexpr auto kRebindPause = std::chrono::milliseconds(1);

KeySym keysym_for_vk(std::uint16_t code) {
    switch (code) {
        case vk::kBack: return XK_BackSpace;
        case vk::kTab: return XK_Tab;
        case vk::kReturn: return XK_Return;
        case vk::kShift: return XK_Shift_L;
        case vk::kControl: return XK_Control_L;
        case vk::kMenu: return XK_Alt_L;
        case vk::kEscape: return XK_Escape;
        case vk::kSpace: return XK_space;
        case vk::kLeft: return XK_Left;
        case vk::kUp: return XK_Up;
        case vk::kRight: return XK_Right;
        case vk::kDown: return XK_Down;
        case vk::kLWin: return XK_Super_L;
        case vk::kF11: return XK_F11;
        case vk::kVolumeMute: return 0x1008FF12;      // XF86AudioMute
        case vk::kVolumeDown: return 0x1008FF11;      // XF86AudioLowerVolume
        case vk::kVolumeUp: return 0x1008FF13;        // XF86AudioRaiseVolume
        case vk::kMediaNextTrack: return 0x1008FF17;  // XF86AudioNext
        case vk::kMediaPrevTrack: return 0x1008FF16;  // XF86AudioPrev
        case vk::kMediaPlayPause: return 0x1008FF14;  // XF86AudioPlay
    }
    return NoSymbol;
}

KeySym keysym_for_char(char32_t c) {
    xkb_keysym_t ks = xkb_utf32_to_keysym(c);
    if (ks == XKB_KEY_NoSymbol && c > 0 && c <= 0x10FFFF) ks = 0x01000000 | c;
    return ks;
}

bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

class X11InputInjector final : public InputInjector {
public:
    explicit X11InputInjector(std::string name) : name_(std::move(name)) {}
    ~X11InputInjector() override { close(); }

    std::optional<CursorPos> cursor_pos() override {
        if (!ensure()) return std::nullopt;
        Window root_ret, child;
        int rx, ry, wx, wy;
        unsigned int mask;
        if (!XQueryPointer(dpy_, root(), &root_ret, &child, &rx, &ry, &wx, &wy, &mask) || broken_) {
            return std::nullopt;
        }
        return CursorPos{rx, ry};
    }

    VirtualScreen virtual_screen() override {
        if (!ensure()) return {};
        int s = DefaultScreen(dpy_);
        return {0, 0, DisplayWidth(dpy_, s), DisplayHeight(dpy_, s)};
    }

    bool set_cursor_pos(CursorPos p) override {
        if (!ensure()) return false;
        // XTest coordinates are 16 bits on the wire; out-of-range values would wrap.
        int x = std::clamp(p.x, -32768, 32767), y = std::clamp(p.y, -32768, 32767);
        XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), x, y, CurrentTime);
        XSync(dpy_, False);
        return !broken_;
    }

    std::size_t send_input(std::span<const InjectedEvent> events) override {
        if (!ensure()) return 0;
        load_keymap();
        std::size_t done = 0;
        for (const InjectedEvent& e : events) {
            bool ok = std::holds_alternative<MouseInput>(e) ? mouse(std::get<MouseInput>(e))
                                                            : keyboard(std::get<KeyboardInput>(e));
            if (!ok) break;
            ++done;
        }
        XSync(dpy_, False);
        return broken_ ? 0 : done;
    }

    std::int32_t key_scan(char16_t unit) override {
        if (!ensure() || is_high_surrogate(unit) || is_low_surrogate(unit)) return -1;
        load_keymap();
        KeySym ks = keysym_for_char(unit);
        if (KeyCode kc = find_key(ks, 0)) return kc;
        if (KeyCode kc = find_key(ks, 1)) return kc | 0x100;
        return -1;
    }

    std::uint32_t scan_code(std::uint32_t key) override {
        // The shift byte is dropped: single-character keys go without Shift.
        std::uint32_t kc = key & 0xFF;
        return valid_keycode(kc) ? kc : 0;
    }

private:
    struct Pressed {
        KeyCode code;
        bool shift;
    };

    bool ensure() {
        if (dpy_ && broken_) close();
        if (dpy_) return true;
        dpy_ = XOpenDisplay(name_.empty() ? nullptr : name_.c_str());
        if (!dpy_) return false;
        broken_ = false;
        XSetIOErrorExitHandler(dpy_, &X11InputInjector::on_io_error, this);
        int ev, er, major, minor;
        if (!XTestQueryExtension(dpy_, &ev, &er, &major, &minor)) {
            XCloseDisplay(dpy_);
            dpy_ = nullptr;
            return false;
        }
        XDisplayKeycodes(dpy_, &min_kc_, &max_kc_);
        unsigned char map[256];
        buttons_ = XGetPointerMapping(dpy_, map, sizeof map);
        load_keymap();
        scratch_.clear();
        for (int kc = max_kc_; kc >= min_kc_ && scratch_.size() < kMaxScratchKeycodes; --kc) {
            const KeySym* syms = &keymap_[static_cast<std::size_t>((kc - min_kc_) * per_kc_)];
            if (std::all_of(syms, syms + per_kc_, [](KeySym s) { return s == NoSymbol; })) {
                scratch_.push_back(static_cast<KeyCode>(kc));
            }
        }
        return true;
    }

    static void on_io_error(Display*, void* self) { static_cast<X11InputInjector*>(self)->broken_ = true; }

    void close() {
        if (!dpy_) return;
        if (!broken_) {
            KeySym none[2] = {NoSymbol, NoSymbol};
            for (const auto& [ks, kc] : bound_) XChangeKeyboardMapping(dpy_, kc, 2, none, 1);
            XSync(dpy_, False);
        }
        bound_.clear();
        pressed_.clear();
        XCloseDisplay(dpy_);
        dpy_ = nullptr;
    }

    Window root() const { return DefaultRootWindow(dpy_); }

    void load_keymap() {
        int count = max_kc_ - min_kc_ + 1;
        KeySym* syms = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(min_kc_), count, &per_kc_);
        keymap_.clear();
        if (syms) {
            keymap_.assign(syms, syms + static_cast<std::size_t>(count * per_kc_));
            XFree(syms);
        } else {
            per_kc_ = 0;
        }
    }

    bool valid_keycode(std::uint32_t kc) const {
        return dpy_ && kc >= static_cast<std::uint32_t>(min_kc_) && kc <= static_cast<std::uint32_t>(max_kc_);
    }

    // The keycode whose keysym at `column` (0 plain, 1 shifted) is ks; 0 when none.
    KeyCode find_key(KeySym ks, int column) const {
        if (ks == NoSymbol || column >= per_kc_) return 0;
        for (int kc = min_kc_; kc <= max_kc_; ++kc) {
            if (keymap_[static_cast<std::size_t>((kc - min_kc_) * per_kc_ + column)] == ks) {
                return static_cast<KeyCode>(kc);
            }
        }
        return 0;
    }

    KeyCode any_key(KeySym ks) const {
        for (int col = 0; col < per_kc_; ++col) {
            if (KeyCode kc = find_key(ks, col)) return kc;
        }
        return 0;
    }

    // Binds ks to a spare keycode, reusing an existing binding.
    KeyCode bind_scratch(KeySym ks) {
        if (auto it = bound_.find(ks); it != bound_.end()) return it->second;
        if (scratch_.empty()) return 0;
        KeyCode kc = scratch_[next_scratch_++ % scratch_.size()];
        std::erase_if(bound_, [kc](const auto& b) { return b.second == kc; });
        KeySym syms[2] = {ks, ks};
        XChangeKeyboardMapping(dpy_, kc, 2, syms, 1);
        XSync(dpy_, False);
        // Keep the cached map in step, so later lookups in this batch see the new binding.
        for (int col = 0; col < per_kc_; ++col) {
            keymap_[static_cast<std::size_t>((kc - min_kc_) * per_kc_ + col)] = col < 2 ? ks : NoSymbol;
        }
        std::this_thread::sleep_for(kRebindPause);
        bound_[ks] = kc;
        return kc;
    }

    bool fake_key(KeyCode kc, bool down) {
        if (!valid_keycode(kc)) return false;
        XTestFakeKeyEvent(dpy_, kc, down ? True : False, CurrentTime);
        return true;
    }

    bool type_char(char32_t c, bool down) {
        if (!down) {
            auto it = pressed_.find(c);
            if (it == pressed_.end()) return true;
            Pressed p = it->second;
            pressed_.erase(it);
            bool ok = fake_key(p.code, false);
            if (p.shift) ok = fake_key(any_key(XK_Shift_L), false) && ok;
            return ok;
        }
        KeySym ks = keysym_for_char(c);
        Pressed p{find_key(ks, 0), false};
        if (!p.code && find_key(ks, 1) && any_key(XK_Shift_L)) p = {find_key(ks, 1), true};
        if (!p.code) p = {bind_scratch(ks), false};
        if (!p.code) return false;
        if (p.shift && !fake_key(any_key(XK_Shift_L), true)) return false;
        if (!fake_key(p.code, true)) return false;
        pressed_[c] = p;
        return true;
    }

    bool keyboard(const KeyboardInput& k) {
        bool down = !(k.flags & key_flags::kKeyUp);
        if (k.flags & key_flags::kUnicode) {
            char16_t u = k.scan;
            if (is_high_surrogate(u)) {
                if (down) high_ = u;
                return true;
            }
            char32_t c = u;
            if (is_low_surrogate(u)) {
                if (!high_) return false;
                c = 0x10000 + ((static_cast<char32_t>(high_) - 0xD800) << 10) + (u - 0xDC00);
                if (!down) high_ = 0;
            }
            return type_char(c, down);
        }
        if (k.flags & key_flags::kScanCode) return k.scan <= 0xFF && fake_key(static_cast<KeyCode>(k.scan), down);
        return fake_key(any_key(keysym_for_vk(k.vk)), down);
    }

    bool button(unsigned int b, bool down) {
        if (static_cast<int>(b) > buttons_) return false;
        XTestFakeButtonEvent(dpy_, b, down ? True : False, CurrentTime);
        return true;
    }

    bool mouse(const MouseInput& m) {
        switch (m.flags) {
            case mouse_flags::kLeftDown: return button(1, true);
            case mouse_flags::kLeftUp: return button(1, false);
            case mouse_flags::kMiddleDown: return button(2, true);
            case mouse_flags::kMiddleUp: return button(2, false);
            case mouse_flags::kRightDown: return button(3, true);
            case mouse_flags::kRightUp: return button(3, false);
            case mouse_flags::kWheel:
            case mouse_flags::kHWheel: {
                // One click per notch: 4 up, 5 down, 6 left, 7 right.
                bool vertical = m.flags == mouse_flags::kWheel;
                unsigned int b = vertical ? (m.mouse_data > 0 ? 4 : 5) : (m.mouse_data > 0 ? 7 : 6);
                for (std::int64_t i = wheel_clicks(m.mouse_data); i > 0; --i) {
                    if (!button(b, true) || !button(b, false)) return false;
                }
                return true;
            }
        }
        return false;
    }

    std::string name_;
    Display* dpy_ = nullptr;
    bool broken_ = false;
    int min_kc_ = 8, max_kc_ = 255, per_kc_ = 0, buttons_ = 0;
    std::vector<KeySym> keymap_;
    std::vector<KeyCode> scratch_;
    std::size_t next_scratch_ = 0;
    std::map<KeySym, KeyCode> bound_;
    std::map<char32_t, Pressed> pressed_;
    char16_t high_ = 0;
};

}  // namespace

std::unique_ptr<InputInjector> make_x11_input_injector(const char* display) {
    return std::make_unique<X11InputInjector>(display ? display : "");
}

}  // namespace mirovane
