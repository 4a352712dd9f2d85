#include "platform/linux/wlr/keyboard_map.h"

#include <algorithm>

namespace mirovane::wlr {
namespace {

// xkb keycodes are evdev codes plus 8; X clients (through Xwayland) see only those up to 255.
constexpr std::uint32_t kEvdevOffset = 8;
constexpr std::uint32_t kLowestCode = 1;  // 0 is no key at all
constexpr std::uint32_t kHighestCode = 255 - kEvdevOffset;

// Which real modifier each modifier key sets, as the usual PC layouts have it.
struct ModifierKeys {
    const char* modifier;
    std::vector<xkb_keysym_t> keysyms;
};
const ModifierKeys kModifierMap[] = {
    {"Shift", {XKB_KEY_Shift_L, XKB_KEY_Shift_R}},
    {"Lock", {XKB_KEY_Caps_Lock}},
    {"Control", {XKB_KEY_Control_L, XKB_KEY_Control_R}},
    {"Mod1", {XKB_KEY_Alt_L, XKB_KEY_Alt_R, XKB_KEY_Meta_L, XKB_KEY_Meta_R}},
    {"Mod2", {XKB_KEY_Num_Lock}},
    {"Mod4", {XKB_KEY_Super_L, XKB_KEY_Super_R, XKB_KEY_Hyper_L, XKB_KEY_Hyper_R}},
    {"Mod5", {XKB_KEY_ISO_Level3_Shift, XKB_KEY_Mode_switch}},
};

std::string keysym_name(xkb_keysym_t ks) {
    char name[64];
    if (xkb_keysym_get_name(ks, name, sizeof name) < 0) return "NoSymbol";
    return name;
}

xkb_keysym_t level_keysym(xkb_keymap* map, xkb_keycode_t kc, xkb_level_index_t level) {
    const xkb_keysym_t* syms = nullptr;
    return xkb_keymap_key_get_syms_by_level(map, kc, 0, level, &syms) == 1 ? syms[0] : XKB_KEY_NoSymbol;
}

}  // namespace

std::unique_ptr<KeyboardMap> KeyboardMap::from_default_layout() {
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!ctx) return nullptr;
    xkb_keymap* map = xkb_keymap_new_from_names(ctx, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!map) {
        xkb_context_unref(ctx);
        return nullptr;
    }
    auto out = std::unique_ptr<KeyboardMap>(new KeyboardMap());
    for (std::uint32_t code = kLowestCode; code <= kHighestCode; ++code) {
        const xkb_keycode_t kc = code + kEvdevOffset;
        Levels levels;
        if (xkb_keymap_num_layouts_for_key(map, kc) > 0) {
            levels.plain = level_keysym(map, kc, 0);
            if (xkb_keymap_num_levels_for_key(map, kc, 0) > 1) levels.shifted = level_keysym(map, kc, 1);
        }
        if (levels.plain == XKB_KEY_NoSymbol) {
            out->free_.push_back(code);
            continue;
        }
        out->base_[code] = levels;
    }
    // A plain place beats a Shift place; otherwise the lowest code wins.
    for (const auto& [code, levels] : out->base_) out->index_.try_emplace(levels.plain, KeyPlace{code, false});
    for (const auto& [code, levels] : out->base_) {
        if (levels.shifted != XKB_KEY_NoSymbol) out->index_.try_emplace(levels.shifted, KeyPlace{code, true});
    }
    xkb_keymap_unref(map);
    xkb_context_unref(ctx);
    return out;
}

KeyPlace KeyboardMap::find(std::uint32_t keysym, bool shift_ok) const {
    if (auto it = index_.find(keysym); it != index_.end() && (shift_ok || !it->second.shift)) return it->second;
    for (const auto& [code, extra] : extras_) {
        if (extra.keysym == keysym) return KeyPlace{code, false};
    }
    return KeyPlace{};
}

std::optional<std::uint32_t> KeyboardMap::add_extra(std::uint32_t keysym, const std::set<std::uint32_t>& keep) {
    std::uint32_t code = 0;
    if (!free_.empty()) {
        code = free_.back();
        free_.pop_back();
    } else {
        const Extra* oldest = nullptr;
        for (const auto& [c, extra] : extras_) {
            if (keep.contains(c) || (oldest && oldest->used <= extra.used)) continue;
            oldest = &extra;
            code = c;
        }
        if (!oldest) return std::nullopt;
    }
    extras_[code] = Extra{keysym, ++clock_};
    ++version_;
    return code;
}

void KeyboardMap::touch(std::uint32_t code) {
    if (auto it = extras_.find(code); it != extras_.end()) it->second.used = ++clock_;
}

std::string KeyboardMap::text() const {
    std::string keycodes, symbols;
    auto add_key = [&](std::uint32_t code, const std::string& syms) {
        const std::string name = "<K" + std::to_string(code + kEvdevOffset) + ">";
        keycodes += "    " + name + " = " + std::to_string(code + kEvdevOffset) + ";\n";
        symbols += "    key " + name + " { [ " + syms + " ] };\n";
    };
    for (const auto& [code, levels] : base_) {
        std::string syms = keysym_name(levels.plain);
        if (levels.shifted != XKB_KEY_NoSymbol) syms += ", " + keysym_name(levels.shifted);
        add_key(code, syms);
    }
    for (const auto& [code, extra] : extras_) add_key(code, keysym_name(extra.keysym));
    for (const auto& [modifier, keysyms] : kModifierMap) {
        std::string keys;
        for (xkb_keysym_t ks : keysyms) {
            auto it = index_.find(ks);
            if (it == index_.end() || it->second.shift) continue;
            keys += (keys.empty() ? "" : ", ") + std::string("<K") + std::to_string(it->second.code + kEvdevOffset) + ">";
        }
        if (!keys.empty()) symbols += "    modifier_map " + std::string(modifier) + " { " + keys + " };\n";
    }
    return "xkb_keymap {\n"
           "  xkb_keycodes \"mirovane\" {\n    minimum = 8;\n    maximum = 255;\n" +
           keycodes +
           "  };\n"
           "  xkb_types \"mirovane\" { include \"complete\" };\n"
           "  xkb_compatibility \"mirovane\" { include \"complete\" };\n"
           "  xkb_symbols \"mirovane\" {\n" +
           symbols + "  };\n};\n";
}

}  // namespace mirovane::wlr
