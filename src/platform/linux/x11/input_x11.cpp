// Input injection through XTest, with keys found through XKB. The worker's events are read
// through the shared translation (input_translation.h); scan codes are X keycodes (as
// layout_keys reports them), and each keysym goes by the key that gives it in the active
// layout group. A character that no key there gives is typed through a spare keycode
// borrowed for it (x11_borrowed_keys.h).
// Typing clears the lock and latch modifiers and puts the locks back afterwards.
#include "platform/linux/x11/input_x11.h"

#include <linux/input-event-codes.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/input_injector.h"
#include "platform/linux/input_translation.h"
#include "platform/linux/x11/x11_borrowed_keys.h"
#include "platform/linux/x11/x11_connection.h"
#include "platform/linux/x11/x11_errors.h"
#include "platform/linux/x11/x11_key_source.h"
#include "platform/linux/x11/x11_pointer.h"

namespace mirovane {

namespace {

using namespace x11;

class X11InputInjector final : public InputInjector {
public:
    explicit X11InputInjector(std::string name) : name_(std::move(name)) {}
    ~X11InputInjector() override { disconnect(); }

    PointerMotion pointer_motion() const override { return PointerMotion::Absolute; }

    std::optional<CursorPos> cursor_pos() override {
        if (ensure()) return std::nullopt;
        PointerView v = read_pointer(c(), root_);
        pending_screen_ = v.screen;
        return v.pos;
    }

    VirtualScreen virtual_screen() override {
        // Read together with the position just before, in the same round trip.
        std::optional<VirtualScreen> s = std::exchange(pending_screen_, std::nullopt);
        if (!s && !ensure()) s = read_screen(c(), root_);
        return s.value_or(VirtualScreen{});
    }

    bool set_cursor_pos(CursorPos p) override { return !ensure() && place_pointer(c(), root_, p); }

    InjectOutcome send_input(std::span<const InjectedEvent> events) override {
        if (auto e = ensure()) return e;
        bool has_keys = std::any_of(events.begin(), events.end(),
                                [](const InjectedEvent& e) { return std::holds_alternative<KeyboardInput>(e); });
        std::optional<KeyboardLocks> locks;
        if (has_keys) {
            auto read = keys_->sync();
            if (auto* e = std::get_if<InjectionError>(&read)) return *e;
            locks = std::get<KeyboardLocks>(read);
            clear_locks(c(), *locks);
        }
        // A step that fails sends nothing itself, and what went before reaches the server.
        auto inject_one = [this](const auto& ev) { return inject(ev); };
        linux_input::BatchPresses presses;
        InjectOutcome result = linux_input::inject_batch(reader_, events, presses, inject_one,
                                                         [](const InjectionError&) { return false; });
        if (locks) restore_locks(c(), *locks);
        // The round trip tells whether the server took every event.
        if (!round_trip(c())) return kLost;
        if (keys_->drain_events()) {
            // Which event the server refused is not told: release all the batch pressed (the
            // server drops the release of a key that is not down).
            for (const auto& release : presses.owed()) (void)std::visit(inject_one, release);
            (void)round_trip(c());
            keys_->drain_events();
            return result ? result : kRefused;
        }
        return result;
    }

    std::variant<std::vector<std::uint16_t>, InjectionError> layout_keys(char32_t ch) override {
        if (auto e = ensure()) return *e;
        auto read = keys_->sync();
        if (auto* e = std::get_if<InjectionError>(&read)) return *e;
        // The key that gives the character, pressed without its shift state.
        auto key = keys_->key_for(linux_input::keysym_for_char(ch), true);
        if (auto* e = std::get_if<InjectionError>(&key)) return *e;
        return std::vector<std::uint16_t>{std::get<KeyChoice>(key).code};
    }

private:
    xcb_connection_t* c() const { return display_->conn.get(); }

    // Connects on first use and again after the connection broke.
    InjectOutcome ensure() {
        if (display_ && xcb_connection_has_error(c())) disconnect();
        if (display_) return std::nullopt;
        auto d = x11::connect(name_);
        if (!d) return kNoDisplay;
        xcb_connection_t* conn = d->conn.get();
        const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(conn, &xcb_test_id);
        if (!xtest || !xtest->present) return kNoXtest;
        auto keys = KeySource::open(conn, d->root, name_);
        if (auto* e = std::get_if<InjectionError>(&keys)) return *e;
        auto buttons = reply(conn, xcb_get_pointer_mapping_reply, xcb_get_pointer_mapping(conn));
        // Keycodes that runs which ended without giving back (a crash) left marked.
        reclaim_keycodes(conn, d->root, {});

        root_ = d->root;
        display_ = std::move(d);
        keys_ = std::move(std::get<std::unique_ptr<KeySource>>(keys));
        buttons_ = buttons ? buttons->map_len : 3;
        chars_down_.clear();
        named_down_.clear();
        return std::nullopt;
    }

    void disconnect() {
        if (!display_) return;
        if (!xcb_connection_has_error(c())) keys_->give_back();
        keys_.reset();
        display_.reset();
    }

    InjectOutcome fake_key(xcb_keycode_t kc, bool down) {
        if (!keys_->valid(kc)) return kBadEvent;
        xcb_test_fake_input(c(), down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, kc, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        return std::nullopt;
    }

    InjectOutcome inject(const linux_input::Pending&) { return std::nullopt; }

    InjectOutcome inject(const linux_input::CharKey& k) {
        if (!k.down) {
            auto p = chars_down_.release(k.ch);
            if (!p) return std::nullopt;
            InjectOutcome r = fake_key(static_cast<xcb_keycode_t>(p->code), false);
            InjectOutcome s = p->shift ? fake_key(keys_->shift_key(), false) : std::nullopt;
            return r ? r : s;
        }
        // Without a Shift key, a character at the Shift level goes through a borrowed keycode.
        xcb_keycode_t shift = keys_->shift_key();
        auto key = keys_->key_for(k.keysym, shift != 0);
        if (auto* e = std::get_if<InjectionError>(&key)) return *e;
        auto choice = std::get<KeyChoice>(key);
        if (choice.shift) {
            if (auto e = fake_key(shift, true)) return e;
        }
        if (auto e = fake_key(choice.code, true)) {
            if (choice.shift) (void)fake_key(shift, false);
            return e;
        }
        chars_down_.press(k.ch, {choice.code, choice.shift});
        return std::nullopt;
    }

    InjectOutcome inject(const linux_input::LayoutKey& k) {
        if (k.code > 0xFF) return kBadEvent;
        return fake_key(static_cast<xcb_keycode_t>(k.code), k.down);
    }

    InjectOutcome inject(const linux_input::NamedKey& k) {
        if (!k.down) {
            // Released by the keycode it went down with, even if the map changed since.
            auto down = named_down_.release(k.keysym);
            auto kc = static_cast<xcb_keycode_t>(down ? down->code : 0);
            if (!kc) {
                auto key = keys_->key_for(k.keysym, false);
                if (auto* e = std::get_if<InjectionError>(&key)) return *e;
                kc = std::get<KeyChoice>(key).code;
            }
            return fake_key(kc, false);
        }
        auto key = keys_->key_for(k.keysym, false);
        if (auto* e = std::get_if<InjectionError>(&key)) return *e;
        xcb_keycode_t kc = std::get<KeyChoice>(key).code;
        if (auto e = fake_key(kc, true)) return e;
        named_down_.press(k.keysym, {kc, false});
        return std::nullopt;
    }

    InjectOutcome button(std::uint8_t b, bool down) {
        if (b > buttons_) return kNoButton;
        xcb_test_fake_input(c(), down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, b, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                            0);
        return std::nullopt;
    }

    InjectOutcome inject(const linux_input::PointerButton& b) {
        switch (b.evdev) {
            case BTN_LEFT: return button(1, b.down);
            case BTN_MIDDLE: return button(2, b.down);
            case BTN_RIGHT: return button(3, b.down);
        }
        return kBadEvent;
    }

    InjectOutcome inject(const linux_input::Wheel& w) {
        // One click per notch: 4 up, 5 down, 6 left, 7 right.
        bool vertical = w.axis == linux_input::Axis::Vertical;
        std::uint8_t b = vertical ? (w.value120 < 0 ? 4 : 5) : (w.value120 > 0 ? 7 : 6);
        for (std::int64_t i = w.notches(); i > 0; --i) {
            if (auto e = button(b, true)) return e;
            if (auto e = button(b, false)) return e;
        }
        return std::nullopt;
    }

    std::string name_;
    std::optional<Display> display_;
    xcb_window_t root_ = 0;
    int buttons_ = 0;
    std::optional<VirtualScreen> pending_screen_;
    std::unique_ptr<KeySource> keys_;
    linux_input::KeysDown chars_down_;
    linux_input::KeysDown named_down_;
    linux_input::EventReader reader_;
};

}  // namespace

std::unique_ptr<InputInjector> make_x11_input_injector(const char* display) {
    return std::make_unique<X11InputInjector>(display ? display : "");
}

}  // namespace mirovane
