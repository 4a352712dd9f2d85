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

// Keys whose keysym sets, latches or locks a modifier or a group keep their one group: more
// groups would give them other meanings there.
bool is_modifier(xkb_keysym_t ks) {
    return (ks >= XKB_KEY_Shift_L && ks <= XKB_KEY_Hyper_R) || (ks >= XKB_KEY_ISO_Lock && ks <= XKB_KEY_ISO_Last_Group_Lock) ||
           ks == XKB_KEY_Mode_switch || ks == XKB_KEY_Num_Lock || ks == XKB_KEY_Scroll_Lock;
}

constexpr std::uint8_t kGroups = 4, kLevels = 4;
// The type of a slot group that uses more than its plain level; Mod5 as such, so that no
// virtual modifier needs resolving on any side.
constexpr const char* kLevelsType = "MIROVANE_LEVELS";

std::uint16_t slot_id(std::uint32_t code, std::uint8_t group, std::uint8_t level) {
    return KeyPlace{code, false, group, level}.packed();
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
    std::vector<std::uint32_t> empty, grouped;
    for (std::uint32_t code = kLowestCode; code <= kHighestCode; ++code) {
        const xkb_keycode_t kc = code + kEvdevOffset;
        Levels levels;
        if (xkb_keymap_num_layouts_for_key(map, kc) > 0) {
            levels.plain = level_keysym(map, kc, 0);
            if (xkb_keymap_num_levels_for_key(map, kc, 0) > 1) levels.shifted = level_keysym(map, kc, 1);
        }
        if (!is_modifier(levels.plain) && !is_modifier(levels.shifted)) grouped.push_back(code);
        if (levels.plain == XKB_KEY_NoSymbol) {
            empty.push_back(code);
            continue;
        }
        out->base_[code] = levels;
    }
    // A plain place beats a Shift place; otherwise the lowest code wins.
    for (const auto& [code, levels] : out->base_) out->index_.try_emplace(levels.plain, KeyPlace{code, false});
    for (const auto& [code, levels] : out->base_) {
        if (levels.shifted != XKB_KEY_NoSymbol) out->index_.try_emplace(levels.shifted, KeyPlace{code, true});
    }
    // Plain levels first, and of those the base's empty keys, which need no group: a text
    // with few characters off the layout types as plainly as one on it.
    for (std::uint8_t level = 0; level < kLevels; ++level) {
        for (auto it = empty.rbegin(); it != empty.rend(); ++it) out->slots_.push_back(slot_id(*it, 0, level));
        for (std::uint8_t group = 1; group < kGroups; ++group) {
            for (std::uint32_t code : grouped) out->slots_.push_back(slot_id(code, group, level));
        }
    }
    xkb_keymap_unref(map);
    xkb_context_unref(ctx);
    return out;
}

KeyPlace KeyboardMap::find(std::uint32_t keysym, bool shift_ok) const {
    if (auto it = index_.find(keysym); it != index_.end() && (shift_ok || !it->second.shift)) return it->second;
    if (auto it = placed_.find(keysym); it != placed_.end()) return KeyPlace::unpack(it->second);
    return KeyPlace{};
}

std::optional<KeyPlace> KeyboardMap::add_extra(std::uint32_t keysym, const KeepSlots& keep, Clock::time_point now) {
    std::uint16_t slot = 0;
    if (fresh_ < slots_.size()) {
        slot = slots_[fresh_++];
    } else {
        const Extra* oldest = nullptr;
        for (const auto& [id, extra] : extras_) {
            if (keep.has(id) || (oldest && oldest->used <= extra.used)) continue;
            oldest = &extra;
            slot = id;
        }
        if (!oldest || now - oldest->used < kReuseAfter) return std::nullopt;
        placed_.erase(oldest->keysym);
    }
    extras_[slot] = Extra{keysym, now};
    placed_[keysym] = slot;
    ++version_;
    return KeyPlace::unpack(slot);
}

std::optional<KeyboardMap::Clock::time_point> KeyboardMap::next_reusable(const KeepSlots& keep) const {
    if (fresh_ < slots_.size()) return Clock::time_point::min();
    std::optional<Clock::time_point> oldest;
    for (const auto& [id, extra] : extras_) {
        if (!keep.has(id) && (!oldest || extra.used < *oldest)) oldest = extra.used;
    }
    if (!oldest) return std::nullopt;
    return *oldest + kReuseAfter;
}

void KeyboardMap::touch(const KeyPlace& place, Clock::time_point now) {
    if (place.shift) return;
    if (auto it = extras_.find(place.packed()); it != extras_.end()) it->second.used = now;
}

std::string KeyboardMap::text() const {
    // What each key carries: its base levels (group 1) and its slots' keysyms by group.
    struct KeySyms {
        const Levels* base = nullptr;
        xkb_keysym_t slots[kGroups][kLevels] = {};
    };
    std::map<std::uint32_t, KeySyms> keys;
    for (const auto& [code, levels] : base_) keys[code].base = &levels;
    for (const auto& [id, extra] : extras_) {
        const KeyPlace p = KeyPlace::unpack(id);
        keys[p.code].slots[p.group][p.level] = extra.keysym;
    }

    std::string keycodes, symbols;
    for (const auto& [code, syms] : keys) {
        const std::string name = "<K" + std::to_string(code + kEvdevOffset) + ">";
        keycodes += "    " + name + " = " + std::to_string(code + kEvdevOffset) + ";\n";
        int groups = syms.base ? 1 : 0;
        for (int g = 0; g < kGroups; ++g) {
            for (int l = 0; l < kLevels; ++l) {
                if (syms.slots[g][l] != XKB_KEY_NoSymbol) groups = std::max(groups, g + 1);
            }
        }
        std::string parts;
        for (int g = 0; g < groups; ++g) {
            const std::string group = "Group" + std::to_string(g + 1);
            std::string list;
            if (g == 0 && syms.base) {
                // The base's own levels, with the type the compiler gives them.
                list = keysym_name(syms.base->plain);
                if (syms.base->shifted != XKB_KEY_NoSymbol) list += ", " + keysym_name(syms.base->shifted);
            } else {
                int levels = 1;
                for (int l = 0; l < kLevels; ++l) {
                    if (syms.slots[g][l] != XKB_KEY_NoSymbol) levels = l + 1;
                }
                levels = levels == 1 ? 1 : kLevels;
                for (int l = 0; l < levels; ++l) list += (l ? ", " : "") + keysym_name(syms.slots[g][l]);
                parts += std::string(parts.empty() ? "" : ", ") + "type[" + group + "] = \"" +
                         (levels == 1 ? "ONE_LEVEL" : kLevelsType) + "\"";
            }
            parts += std::string(parts.empty() ? "" : ", ") + "symbols[" + group + "] = [ " + list + " ]";
        }
        // Keys never repeat: one goes down only for a character or a chord, so a window that
        // reads the keymap (a native Wayland one) never repeats one of ours, even if its
        // release came late.
        symbols += "    key " + name + " { repeat = No, " + parts + " };\n";
    }
    for (const auto& [modifier, keysyms] : kModifierMap) {
        std::string mapped;
        for (xkb_keysym_t ks : keysyms) {
            auto it = index_.find(ks);
            if (it == index_.end() || it->second.shift) continue;
            mapped += (mapped.empty() ? "" : ", ") + std::string("<K") + std::to_string(it->second.code + kEvdevOffset) + ">";
        }
        if (!mapped.empty()) symbols += "    modifier_map " + std::string(modifier) + " { " + mapped + " };\n";
    }
    return "xkb_keymap {\n"
           "  xkb_keycodes \"mirovane\" {\n    minimum = 8;\n    maximum = 255;\n" +
           keycodes +
           "  };\n"
           "  xkb_types \"mirovane\" {\n    include \"complete\"\n"
           "    type \"" + std::string(kLevelsType) + "\" {\n"
           "      modifiers = Shift + Mod5;\n"
           "      map[Shift] = Level2;\n      map[Mod5] = Level3;\n      map[Shift + Mod5] = Level4;\n"
           "      level_name[Level1] = \"Base\";\n      level_name[Level2] = \"Shift\";\n"
           "      level_name[Level3] = \"Mod5\";\n      level_name[Level4] = \"Shift Mod5\";\n"
           "    };\n  };\n"
           "  xkb_compatibility \"mirovane\" { include \"complete\" };\n"
           "  xkb_symbols \"mirovane\" {\n" +
           symbols + "  };\n};\n";
}

}  // namespace mirovane::wlr
