#include "input/input_executor.h"

#include "core/utf8.h"

#include <algorithm>
#include <utility>

namespace mirovane {

namespace {

struct NamedKeyCode {
    std::uint16_t vk;
    bool extended;
};

NamedKeyCode named_key_code(InputKey::Kind k) {
    switch (k) {
        case InputKey::UpArrow: return {vk::kUp, true};
        case InputKey::DownArrow: return {vk::kDown, true};
        case InputKey::LeftArrow: return {vk::kLeft, true};
        case InputKey::RightArrow: return {vk::kRight, true};
        case InputKey::Escape: return {vk::kEscape, false};
        case InputKey::Tab: return {vk::kTab, false};
        case InputKey::Backspace: return {vk::kBack, false};
        case InputKey::Return: return {vk::kReturn, false};
        case InputKey::Space: return {vk::kSpace, false};
        case InputKey::Meta: return {vk::kLWin, false};
        case InputKey::Alt: return {vk::kMenu, false};
        case InputKey::Shift: return {vk::kShift, false};
        case InputKey::Control: return {vk::kControl, false};
        case InputKey::F11: return {vk::kF11, false};
        case InputKey::MediaNextTrack: return {vk::kMediaNextTrack, false};
        case InputKey::MediaPrevTrack: return {vk::kMediaPrevTrack, false};
        case InputKey::MediaPlayPause: return {vk::kMediaPlayPause, false};
        case InputKey::VolumeMute: return {vk::kVolumeMute, false};
        case InputKey::VolumeDown: return {vk::kVolumeDown, false};
        case InputKey::VolumeUp: return {vk::kVolumeUp, false};
        case InputKey::Unicode: break;
    }
    return {0, false};
}

InjectionError error(InjectionError::Kind kind, const char* text) { return {kind, text}; }

KeyboardInput keyboard(std::uint16_t vk_code, std::uint16_t scan, std::uint32_t flags) {
    return KeyboardInput{vk_code, scan, flags, kInjectedExtraInfo};
}

MouseInput mouse(std::uint32_t flags, std::int32_t data = 0) {
    return MouseInput{flags, data, kInjectedExtraInfo};
}

// UTF-16 units of one scalar value.
int utf16_units(char32_t c, char16_t out[2]) {
    if (c < 0x10000) {
        out[0] = static_cast<char16_t>(c);
        return 1;
    }
    c -= 0x10000;
    out[0] = static_cast<char16_t>(0xD800 + (c >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    return 2;
}

}  // namespace

InputExecutor::InputExecutor(InputInjector& injector, SleepFn sleep)
    : injector_(injector), sleep_(std::move(sleep)) {}

InjectOutcome InputExecutor::run(const InputCommand& cmd) {
    using namespace input;
    return std::visit(
        [&](const auto& c) -> InjectOutcome {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, Move>) return move_cursor_by(c.dx, c.dy);
            else if constexpr (std::is_same_v<T, Glide>) return glide(c);
            else if constexpr (std::is_same_v<T, Button>) return button(c.b, c.down);
            else if constexpr (std::is_same_v<T, Click>) return click(c.b);
            else if constexpr (std::is_same_v<T, Scroll>) return scroll(c);
            else if constexpr (std::is_same_v<T, Key>) return key(c.k, KeyOp::Click);
            else if constexpr (std::is_same_v<T, Text>) return text(c.s);
            else return combo(c);
        },
        cmd);
}

InjectOutcome InputExecutor::move_cursor_by(std::int32_t dx, std::int32_t dy) {
    // A backend that cannot read the cursor moves it by the delta; the desktop clamps.
    if (injector_.pointer_motion() == PointerMotion::Relative) return injector_.move_cursor_relative(dx, dy);
    auto pos = injector_.cursor_pos();
    if (!pos) return error(InjectionError::Kind::Simulate, kCursorReadFailed);
    VirtualScreen s = injector_.virtual_screen();
    // 64-bit sums: a huge delta lands on the far edge instead of wrapping.
    auto clamp = [](std::int64_t v, std::int32_t origin, std::int32_t size) {
        std::int64_t lo = origin;
        std::int64_t hi = lo + std::max<std::int64_t>(size, 1) - 1;
        return static_cast<std::int32_t>(std::clamp(v, lo, hi));
    };
    CursorPos to{clamp(std::int64_t{pos->x} + dx, s.x, s.cx), clamp(std::int64_t{pos->y} + dy, s.y, s.cy)};
    if (!injector_.set_cursor_pos(to)) return error(InjectionError::Kind::Simulate, kCursorMoveFailed);
    return std::nullopt;
}

InjectOutcome InputExecutor::glide(const input::Glide& g) {
    std::int64_t prev_x = 0, prev_y = 0;
    for (std::int64_t i = 1; i <= 4; ++i) {
        // Division truncates toward zero, as the steps must.
        std::int64_t tx = std::int64_t{g.dx} * i / 4;
        std::int64_t ty = std::int64_t{g.dy} * i / 4;
        auto step_x = static_cast<std::int32_t>(tx - prev_x);
        auto step_y = static_cast<std::int32_t>(ty - prev_y);
        prev_x = tx;
        prev_y = ty;
        if (step_x != 0 || step_y != 0) {
            if (auto e = move_cursor_by(step_x, step_y)) return e;
        }
        if (i < 4) sleep_(std::chrono::milliseconds(g.glide_ms / 4));
    }
    return std::nullopt;
}

InjectOutcome InputExecutor::button(MouseButton b, bool down) {
    std::uint32_t flags = 0;
    switch (b) {
        case MouseButton::Left: flags = down ? mouse_flags::kLeftDown : mouse_flags::kLeftUp; break;
        case MouseButton::Middle: flags = down ? mouse_flags::kMiddleDown : mouse_flags::kMiddleUp; break;
        case MouseButton::Right: flags = down ? mouse_flags::kRightDown : mouse_flags::kRightUp; break;
    }
    return send({mouse(flags)});
}

InjectOutcome InputExecutor::click(MouseButton b) {
    std::uint32_t down = mouse_flags::kLeftDown, up = mouse_flags::kLeftUp;
    if (b == MouseButton::Middle) down = mouse_flags::kMiddleDown, up = mouse_flags::kMiddleUp;
    if (b == MouseButton::Right) down = mouse_flags::kRightDown, up = mouse_flags::kRightUp;
    return send({mouse(down), mouse(up)});
}

InjectOutcome InputExecutor::scroll(const input::Scroll& s) {
    // The deltas are 32-bit two's-complement products and wrap like them.
    auto wrap = [](std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); };
    if (s.dy != 0) {
        if (auto e = send({mouse(mouse_flags::kWheel, wrap(-std::int64_t{kWheelDelta} * s.dy))})) return e;
    }
    if (s.dx != 0) {
        if (auto e = send({mouse(mouse_flags::kHWheel, wrap(std::int64_t{kWheelDelta} * s.dx))})) return e;
    }
    return std::nullopt;
}

InjectOutcome InputExecutor::key(InputKey k, KeyOp op) {
    std::vector<KeyboardInput> downs, ups;
    InputKey::Kind kind = k.kind;
    if (kind == InputKey::Unicode && k.ch == U'\t') kind = InputKey::Tab;
    if (kind == InputKey::Unicode && k.ch == U'\n') kind = InputKey::Return;

    if (kind != InputKey::Unicode) {
        NamedKeyCode code = named_key_code(kind);
        std::uint32_t ext = code.extended ? key_flags::kExtendedKey : 0;
        downs.push_back(keyboard(code.vk, 0, ext));
        ups.push_back(keyboard(code.vk, 0, ext | key_flags::kKeyUp));
    } else if (k.ch != 0) {
        auto keys = injector_.layout_keys(k.ch);
        if (auto* e = std::get_if<InjectionError>(&keys)) return *e;
        for (std::uint16_t scan : std::get<std::vector<std::uint16_t>>(keys)) {
            downs.push_back(keyboard(0, scan, key_flags::kScanCode));
            ups.push_back(keyboard(0, scan, key_flags::kScanCode | key_flags::kKeyUp));
        }
    }

    std::vector<InjectedEvent> events;
    if (op != KeyOp::Release) events.insert(events.end(), downs.begin(), downs.end());
    if (op != KeyOp::Press) events.insert(events.end(), ups.begin(), ups.end());
    if (!events.empty()) {
        if (auto e = send(events)) return e;
    }
    if (op == KeyOp::Press) held_.push_back(k);
    if (op == KeyOp::Release) std::erase(held_, k);
    return std::nullopt;
}

InjectOutcome InputExecutor::combo(const input::Combo& c) {
    // A failed press stops the chord, and the modifiers already down go up again like the
    // others: a desktop repeats a held key, and a held modifier would change every later key.
    std::size_t pressed = 0;
    InjectOutcome result;
    for (const InputKey& m : c.mods) {
        if ((result = key(m, KeyOp::Press))) break;
        ++pressed;
    }
    if (!result) result = key(c.k, KeyOp::Click);
    while (pressed > 0) (void)key(c.mods[--pressed], KeyOp::Release);
    return result;
}

InjectOutcome InputExecutor::text(const std::string& s) {
    if (s.find('\0') != std::string::npos) return error(InjectionError::Kind::InvalidInput, kTextHasNull);
    std::vector<InjectedEvent> run;
    auto flush = [&]() -> InjectOutcome {
        if (run.empty()) return std::nullopt;
        InjectOutcome r = send(run);
        run.clear();
        return r;
    };
    // Malformed bytes become U+FFFD, so outside text never breaks typing.
    for (char32_t c : decode_utf8(s)) {
        if (c == U'\t' || c == U'\n') {
            if (auto e = flush()) return e;
            if (auto e = key(c == U'\t' ? InputKey::Tab : InputKey::Return, KeyOp::Click)) return e;
            continue;
        }
        char16_t units[2];
        int n = utf16_units(c, units);
        for (int i = 0; i < n; ++i) {
            run.push_back(keyboard(0, units[i], key_flags::kUnicode));
            run.push_back(keyboard(0, units[i], key_flags::kUnicode | key_flags::kKeyUp));
        }
    }
    return flush();
}

InjectOutcome InputExecutor::send(const std::vector<InjectedEvent>& events) { return injector_.send_input(events); }

void InputExecutor::release_held_keys() {
    std::vector<InputKey> keys = std::move(held_);
    held_.clear();
    for (const InputKey& k : keys) (void)key(k, KeyOp::Release);
    held_.clear();
}

}  // namespace mirovane
