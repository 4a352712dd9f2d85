#include "platform/linux/x11/x11_keymap.h"

#include <xkbcommon/xkbcommon-x11.h>

#include <algorithm>

namespace mirovane::x11 {

std::unique_ptr<Keymap> Keymap::load(xcb_connection_t* c, std::int32_t device) {
    xkb_context* ctx = xkb_context_new(
        static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!ctx) return nullptr;
    xkb_keymap* map = xkb_x11_keymap_new_from_device(ctx, c, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!map) {
        xkb_context_unref(ctx);
        return nullptr;
    }
    return std::unique_ptr<Keymap>(new Keymap(ctx, map));
}

Keymap::Keymap(xkb_context* ctx, xkb_keymap* map) : ctx_(ctx), map_(map) {
    xkb_mod_index_t shift = xkb_keymap_mod_get_index(map_, XKB_MOD_NAME_SHIFT);
    if (shift != XKB_MOD_INVALID) shift_mask_ = xkb_mod_mask_t{1} << shift;
}

Keymap::~Keymap() {
    xkb_keymap_unref(map_);
    xkb_context_unref(ctx_);
}

xcb_keycode_t Keymap::min_keycode() const { return static_cast<xcb_keycode_t>(xkb_keymap_min_keycode(map_)); }

xcb_keycode_t Keymap::max_keycode() const {
    return static_cast<xcb_keycode_t>(std::min<xkb_keycode_t>(xkb_keymap_max_keycode(map_), 255));
}

KeyChoice Keymap::find(xkb_keysym_t ks, ActiveGroup group) {
    const auto& index = index_for(group);
    auto it = index.find(ks);
    return it == index.end() ? KeyChoice{} : it->second;
}

const std::unordered_map<xkb_keysym_t, KeyChoice>& Keymap::index_for(ActiveGroup group) {
    auto [slot, made] = indexes_.try_emplace(group);
    if (!made) return slot->second;
    auto& index = slot->second;
    // The state resolves the active group for each key the way the server does (keys with
    // fewer groups wrap or clamp).
    xkb_state* state = xkb_state_new(map_);
    if (!state) return index;
    xkb_state_update_mask(state, 0, 0, 0, static_cast<xkb_layout_index_t>(group.base), 0,
                          static_cast<xkb_layout_index_t>(group.locked));
    for (xkb_keycode_t kc = min_keycode(); kc <= max_keycode(); ++kc) {
        xkb_layout_index_t layout = xkb_state_key_get_layout(state, kc);
        if (layout == XKB_LAYOUT_INVALID) continue;
        xkb_level_index_t levels = xkb_keymap_num_levels_for_key(map_, kc, layout);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(map_, kc, layout, level, &syms) != 1) continue;
            xkb_mod_mask_t masks[16];
            std::size_t n = xkb_keymap_key_get_mods_for_level(map_, kc, layout, level, masks, 16);
            bool plain = false, shifted = false;
            for (std::size_t i = 0; i < n; ++i) {
                plain = plain || masks[i] == 0;
                shifted = shifted || (shift_mask_ && masks[i] == shift_mask_);
            }
            if (!plain && !shifted) continue;
            KeyChoice choice{static_cast<xcb_keycode_t>(kc), !plain};
            // A plain key beats a shifted one; otherwise the lowest keycode wins.
            auto [at, inserted] = index.try_emplace(syms[0], choice);
            if (!inserted && at->second.shift && !choice.shift) at->second = choice;
        }
    }
    xkb_state_unref(state);
    return index;
}

bool Keymap::carries_only(xcb_keycode_t code, xkb_keysym_t ks) const {
    xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(map_, code);
    if (layouts == 0) return false;
    for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
        xkb_level_index_t levels = xkb_keymap_num_levels_for_key(map_, code, layout);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            int n = xkb_keymap_key_get_syms_by_level(map_, code, layout, level, &syms);
            if (n != 1 || syms[0] != ks) return false;
        }
    }
    return true;
}

std::vector<xcb_keycode_t> Keymap::empty_keycodes() const {
    std::vector<xcb_keycode_t> out;
    for (xkb_keycode_t kc = max_keycode(); kc >= min_keycode() && kc > 0; --kc) {
        bool empty = true;
        xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(map_, kc);
        for (xkb_layout_index_t layout = 0; layout < layouts && empty; ++layout) {
            xkb_level_index_t levels = xkb_keymap_num_levels_for_key(map_, kc, layout);
            for (xkb_level_index_t level = 0; level < levels && empty; ++level) {
                const xkb_keysym_t* syms = nullptr;
                empty = xkb_keymap_key_get_syms_by_level(map_, kc, layout, level, &syms) == 0;
            }
        }
        if (empty) out.push_back(static_cast<xcb_keycode_t>(kc));
    }
    return out;
}

}  // namespace mirovane::x11
