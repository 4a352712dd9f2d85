// The portal backend reads the worker's events through the shared translation and sends
// each as one portal call. Named keys and layout keys go by evdev code (layout keys are the
// compositor keymap's own codes, evdev + 8, found in the active layout); characters of a text
// go by keysym, which the desktop types on its active layout (pressing Shift where the
// character needs it).
#include "platform/linux/portal/input_portal.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "platform/linux/portal/input_active_layout.h"
#include "platform/linux/input_translation.h"
#include "platform/linux/portal/wayland_keymap.h"

namespace mirovane {

namespace {

using namespace linux_input;

// How long a command waits for the compositor's keyboard map the first time.
constexpr std::chrono::milliseconds kKeymapWait{1000};
constexpr std::uint32_t kXkbEvdevOffset = 8;

InjectionError simulate(std::string text) { return {InjectionError::Kind::Simulate, std::move(text)}; }

class PortalInputInjector final : public InputInjector {
public:
    explicit PortalInputInjector(PortalInputOptions o)
        : bus_address_(o.portal.bus_address),
          rd_(std::move(o.portal)),
          wheel_scale_(o.wheel_scale),
          skipped_(std::move(o.skipped)),
          keymap_source_(std::move(o.keymap)),
          active_source_(std::move(o.active_layout)) {}

    PointerMotion pointer_motion() const override { return PointerMotion::Relative; }

    InjectOutcome move_cursor_relative(std::int32_t dx, std::int32_t dy) override {
        if (auto why = rd_.ready()) return simulate(*why);
        return outcome(rd_.pointer_motion(dx, dy));
    }

    InjectOutcome send_input(std::span<const InjectedEvent> events) override {
        if (auto why = rd_.ready()) return simulate(*why);
        batch_map_.reset();
        BatchPresses presses;
        // A call that ran out of time may still arrive: its press is owed a release too.
        return inject_batch(
            reader_, events, presses, [this](const auto& ev) { return send(ev); },
            [](const InjectionError& e) { return e.text == kNoAnswerInTime; });
    }

    std::variant<std::vector<std::uint16_t>, InjectionError> layout_keys(char32_t c) override {
        if (auto why = rd_.ready()) return simulate(*why);
        xkb_keymap* map = keymap();
        if (!map) return kNoKeymap;
        std::optional<std::uint32_t> active = active_layout();
        if (active && *active >= xkb_keymap_num_layouts(map)) active.reset();
        auto key = keymap_key_for(map, keysym_for_char(c), active);
        if (!key) return InjectionError{InjectionError::Kind::Mapping, kNoScanCode};
        return std::vector<std::uint16_t>{static_cast<std::uint16_t>(*key)};
    }

private:
    static InjectOutcome outcome(const PortalOutcome& o) {
        if (o) return simulate(*o);
        return std::nullopt;
    }

    // The compositor's keyboard map; a seat gets its keyboard only once the session has
    // sent a key, so this connects on first need, after `ready`.
    xkb_keymap* keymap() {
        if (keymap_source_) return keymap_source_(kKeymapWait);
        if (!keymap_) keymap_ = WaylandKeymap::connect();
        return keymap_ ? keymap_->current(kKeymapWait) : nullptr;
    }

    std::optional<std::uint32_t> active_layout() {
        if (active_source_) return active_source_();
        if (!active_) {
            const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
            active_ = active_layout_for(desktop ? desktop : "", bus_address_);
        }
        return active_->index();
    }

    InjectOutcome send(const Pending&) { return std::nullopt; }
    InjectOutcome send(const NamedKey& k) { return outcome(rd_.keyboard_keycode(k.evdev, k.down)); }
    InjectOutcome send(const LayoutKey& k) {
        if (k.code < kXkbEvdevOffset) return kMeaninglessEvent;
        return outcome(rd_.keyboard_keycode(k.code - kXkbEvdevOffset, k.down));
    }
    InjectOutcome send(const PointerButton& b) { return outcome(rd_.pointer_button(b.evdev, b.down)); }
    InjectOutcome send(const Wheel& w) {
        const std::int64_t notches = w.notches();
        if (notches == 0) return std::nullopt;
        const auto steps = static_cast<std::int32_t>((w.value120 < 0 ? -notches : notches) * wheel_scale_);
        return outcome(rd_.pointer_axis_discrete(w.axis == Axis::Vertical ? 0 : 1, steps));
    }
    InjectOutcome send(const CharKey& k) {
        // Read once a batch: a text's characters all go by the same map. Without a map every
        // character goes out, and the desktop decides.
        if (!batch_map_) batch_map_ = keymap();
        xkb_keymap* map = *batch_map_;
        if (map && !keymap_has(map, k.keysym)) {
            if (k.down && skipped_) skipped_(InjectionError{InjectionError::Kind::Mapping, kNoScanCode});
            return std::nullopt;
        }
        return outcome(rd_.keyboard_keysym(static_cast<std::int32_t>(k.keysym), k.down));
    }

    static inline const InjectionError kNoKeymap{InjectionError::Kind::Mapping,
                                                 "could not read the keyboard map of the desktop"};

    std::string bus_address_;
    PortalRemoteDesktop rd_;
    std::int32_t wheel_scale_;
    std::function<void(const InjectionError&)> skipped_;
    std::function<xkb_keymap*(std::chrono::milliseconds)> keymap_source_;
    std::function<std::optional<std::uint32_t>()> active_source_;
    EventReader reader_;
    std::unique_ptr<WaylandKeymap> keymap_;
    std::unique_ptr<ActiveLayout> active_;
    std::optional<xkb_keymap*> batch_map_;
};

}  // namespace

std::int32_t portal_wheel_scale(std::string_view current_desktop) {
    // A colon-separated list of names, e.g. "KDE" or "ubuntu:GNOME".
    while (!current_desktop.empty()) {
        auto colon = current_desktop.find(':');
        if (current_desktop.substr(0, colon) == "KDE") return 15;
        if (colon == std::string_view::npos) break;
        current_desktop.remove_prefix(colon + 1);
    }
    return 1;
}

std::unique_ptr<InputInjector> make_portal_input_injector(PortalInputOptions options) {
    return std::make_unique<PortalInputInjector>(std::move(options));
}

}  // namespace mirovane
