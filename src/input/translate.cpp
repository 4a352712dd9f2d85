#include "input/translate.h"

#include "core/utf8.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace mirovane {
namespace {

// Rounds half away from zero and saturates; NaN gives 0. Clamping happens in double
// because converting an out-of-range double is undefined.
std::int32_t to_i32(double v) {
    if (std::isnan(v)) return 0;
    double r = std::round(v);
    if (r <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    if (r >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(r);
}

// The one scalar value `s` consists of, or nothing.
std::optional<char32_t> single_scalar(std::string_view s) {
    char32_t cp = 0;
    if (s.empty() || utf8_sequence(s, 0, &cp) != s.size()) return std::nullopt;
    return cp;
}

constexpr std::size_t kMaxTextChars = 2000;
constexpr std::uint64_t kGlideMs = 25;

struct Translate {
    bool glide;

    std::optional<InputCommand> operator()(const cmd::Move& m) const {
        auto dx = to_i32(m.dx), dy = to_i32(m.dy);
        if (dx == 0 && dy == 0) return std::nullopt;
        if (glide) return input::Glide{kGlideMs, dx, dy};
        return input::Move{dx, dy};
    }
    std::optional<InputCommand> operator()(const cmd::Scroll& s) const {
        auto dx = to_i32(s.dx), dy = to_i32(s.dy);
        if (dx == 0 && dy == 0) return std::nullopt;
        return input::Scroll{dx, dy};
    }
    std::optional<InputCommand> operator()(const cmd::Click& c) const {
        return input::Click{button_for_name(c.b)};
    }
    std::optional<InputCommand> operator()(const cmd::Button& b) const {
        return input::Button{b.down, button_for_name(b.b)};
    }
    std::optional<InputCommand> operator()(const cmd::Key& k) const {
        auto key = key_for_name(k.k);
        if (!key) return std::nullopt;
        std::vector<InputKey> mods;
        for (const auto& name : k.mods)
            if (auto m = key_for_name(name)) mods.push_back(*m);
        if (mods.empty()) return input::Key{*key};
        return input::Combo{std::move(mods), *key};
    }
    std::optional<InputCommand> operator()(cmd::Text& t) const {
        auto s = first_chars(t.s, kMaxTextChars);
        if (s.empty()) return std::nullopt;
        return input::Text{std::move(s)};
    }
    std::optional<InputCommand> operator()(const cmd::Action& a) const {
        if (a.a == "copy") return input::Combo{{InputKey::Control}, InputKey::unicode(U'c')};
        if (a.a == "undo") return input::Combo{{InputKey::Control}, InputKey::unicode(U'z')};
        if (a.a == "paste") return input::Combo{{InputKey::Control}, InputKey::unicode(U'v')};
        if (a.a == "switch_app") return input::Combo{{InputKey::Alt}, InputKey::Tab};
        if (a.a == "search") return input::Key{InputKey::Meta};
        if (a.a == "fullscreen") return input::Key{InputKey::F11};
        return std::nullopt;
    }
    // Volume, ping, forget, apps, open, url and icon are the session's own business.
    template <class Other>
    std::optional<InputCommand> operator()(const Other&) const {
        return std::nullopt;
    }
};

}  // namespace

std::optional<InputCommand> to_input_command(Command cmd, bool glide) {
    return std::visit(Translate{glide}, cmd);
}

bool is_media_key(std::string_view name) {
    return name == "next" || name == "prev" || name == "mute" || name == "volup" || name == "voldown" ||
           name == "playpause";
}

std::optional<InputKey> key_for_name(std::string_view name) {
    static constexpr std::pair<std::string_view, InputKey::Kind> kNames[] = {
        {"up", InputKey::UpArrow},
        {"down", InputKey::DownArrow},
        {"left", InputKey::LeftArrow},
        {"right", InputKey::RightArrow},
        {"esc", InputKey::Escape},
        {"tab", InputKey::Tab},
        {"backspace", InputKey::Backspace},
        {"enter", InputKey::Return},
        {"space", InputKey::Space},
        {"cmd", InputKey::Meta},
        {"win", InputKey::Meta},
        {"meta", InputKey::Meta},
        {"alt", InputKey::Alt},
        {"opt", InputKey::Alt},
        {"shift", InputKey::Shift},
        {"ctrl", InputKey::Control},
        {"f11", InputKey::F11},
        {"next", InputKey::MediaNextTrack},
        {"prev", InputKey::MediaPrevTrack},
        {"playpause", InputKey::MediaPlayPause},
        {"mute", InputKey::VolumeMute},
        {"volup", InputKey::VolumeUp},
        {"voldown", InputKey::VolumeDown},
        {"seekfwd", InputKey::RightArrow},
        {"seekback", InputKey::LeftArrow},
    };
    for (const auto& [n, k] : kNames)
        if (n == name) return InputKey(k);
    auto cp = single_scalar(name);
    if (!cp) return std::nullopt;
    if (*cp >= U'A' && *cp <= U'Z') *cp += U'a' - U'A';
    return InputKey::unicode(*cp);
}

MouseButton button_for_name(std::string_view name) {
    if (name == "right") return MouseButton::Right;
    if (name == "middle") return MouseButton::Middle;
    return MouseButton::Left;
}

}  // namespace mirovane
