#include "console/event_output.h"

#include <cstdio>
#include <mutex>

namespace mirovane {

namespace {

std::mutex output_mutex;

const char* button_name(MouseButton b) {
    switch (b) {
    case MouseButton::Left: return "left";
    case MouseButton::Middle: return "middle";
    case MouseButton::Right: return "right";
    }
    return "left";
}

nlohmann::json key_json(const InputKey& key) {
    static const char* names[] = {"up",     "down",         "left",          "right",        "escape",
                                  "tab",    "backspace",    "return",        "space",        "meta",
                                  "alt",    "shift",        "control",       "f11",          "next",
                                  "prev",   "play_pause",   "mute",          "volume_up",    "volume_down"};
    if (key.kind == InputKey::Unicode) return nlohmann::json{{"char", static_cast<std::uint32_t>(key.ch)}};
    return names[key.kind];
}

}  // namespace

void emit_line(std::string_view json_line) {
    std::lock_guard lock(output_mutex);
    std::fwrite(json_line.data(), 1, json_line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void emit_event(const nlohmann::json& event) {
    emit_line(event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

nlohmann::json input_event(const InputCommand& command) {
    nlohmann::json out = {{"event", "input"}};
    std::visit(
        [&](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, input::Move>) {
                out["kind"] = "move", out["dx"] = c.dx, out["dy"] = c.dy;
            } else if constexpr (std::is_same_v<T, input::Glide>) {
                out["kind"] = "glide", out["dx"] = c.dx, out["dy"] = c.dy, out["ms"] = c.glide_ms;
            } else if constexpr (std::is_same_v<T, input::Button>) {
                out["kind"] = "button", out["button"] = button_name(c.b), out["down"] = c.down;
            } else if constexpr (std::is_same_v<T, input::Scroll>) {
                out["kind"] = "scroll", out["dx"] = c.dx, out["dy"] = c.dy;
            } else if constexpr (std::is_same_v<T, input::Click>) {
                out["kind"] = "click", out["button"] = button_name(c.b);
            } else if constexpr (std::is_same_v<T, input::Key>) {
                out["kind"] = "key", out["key"] = key_json(c.k);
            } else if constexpr (std::is_same_v<T, input::Text>) {
                out["kind"] = "text", out["text"] = c.s;
            } else if constexpr (std::is_same_v<T, input::Combo>) {
                out["kind"] = "combo";
                out["mods"] = nlohmann::json::array();
                for (const auto& m : c.mods) out["mods"].push_back(key_json(m));
                out["key"] = key_json(c.k);
            }
        },
        command);
    return out;
}

}  // namespace mirovane
