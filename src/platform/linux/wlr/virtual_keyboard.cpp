#include "platform/linux/wlr/virtual_keyboard.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <thread>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace mirovane::wlr {
namespace {

constexpr std::uint32_t kEvdevOffset = 8;

std::uint32_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

// The keymap text in a memory file, as the protocol hands keymaps over. -1 on failure.
int keymap_file(const std::string& text) {
    int fd = memfd_create("mirovane-keymap", MFD_CLOEXEC);
    if (fd < 0) return -1;
    const char* p = text.c_str();
    std::size_t left = text.size() + 1;  // the terminating NUL belongs to the keymap
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n <= 0) {
            close(fd);
            return -1;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return fd;
}

}  // namespace

std::variant<std::unique_ptr<VirtualKeyboard>, InjectionError> VirtualKeyboard::create(WaylandLink& link) {
    auto map = KeyboardMap::from_default_layout();
    if (!map) return kNoKeymap;
    auto* keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(link.keyboards(), link.seat());
    std::unique_ptr<VirtualKeyboard> out(new VirtualKeyboard(link, keyboard, std::move(map)));
    if (!out->ctx_) return kNoKeymap;
    if (auto e = out->upload()) return *e;
    return out;
}

VirtualKeyboard::VirtualKeyboard(WaylandLink& link, zwp_virtual_keyboard_v1* keyboard, std::unique_ptr<KeyboardMap> map)
    : link_(link), keyboard_(keyboard), map_(std::move(map)), ctx_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {}

VirtualKeyboard::~VirtualKeyboard() {
    // Keys still down go up with the keyboard: the compositor releases them.
    zwp_virtual_keyboard_v1_destroy(keyboard_);
    link_.flush();
    if (state_) xkb_state_unref(state_);
    if (keymap_) xkb_keymap_unref(keymap_);
    if (ctx_) xkb_context_unref(ctx_);
}

InjectOutcome VirtualKeyboard::upload() {
    const std::string text = map_->text();
    // Compiled here first: the state that gives the modifiers needs it, and a keymap the
    // compositor could not read never goes out.
    xkb_keymap* keymap = xkb_keymap_new_from_string(ctx_, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                    XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) return kNoKeymap;
    xkb_state* state = xkb_state_new(keymap);
    int fd = keymap_file(text);
    if (!state || fd < 0) {
        if (state) xkb_state_unref(state);
        xkb_keymap_unref(keymap);
        if (fd >= 0) close(fd);
        return kNoKeymap;
    }
    zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<std::uint32_t>(text.size() + 1));
    close(fd);  // the request carries a copy
    if (state_) xkb_state_unref(state_);
    if (keymap_) xkb_keymap_unref(keymap_);
    keymap_ = keymap;
    state_ = state;
    auto mask = [&](const char* name) {
        const xkb_mod_index_t i = xkb_keymap_mod_get_index(keymap_, name);
        return i == XKB_MOD_INVALID ? 0u : 1u << i;
    };
    shift_mask_ = mask(XKB_MOD_NAME_SHIFT);
    mod5_mask_ = mask("Mod5");
    for (std::uint32_t code : down_) xkb_state_update_key(state_, code + kEvdevOffset, XKB_KEY_DOWN);
    // A new keymap starts the compositor's state afresh: say ours again.
    send_modifiers(true);
    // The compositor has the keymap once it answers; keys sent after reach the window
    // after the keymap.
    if (!link_.round_trip()) return kLost;
    uploaded_ = map_->version();
    return std::nullopt;
}

KeepSlots VirtualKeyboard::held() const { return KeepSlots{{down_.begin(), down_.end()}, {}}; }

std::optional<KeyPlace> VirtualKeyboard::add_extra(std::uint32_t keysym, const KeepSlots& keep) {
    for (;;) {
        const auto now = KeyboardMap::Clock::now();
        if (auto place = map_->add_extra(keysym, keep, now)) return place;
        auto free_at = map_->next_reusable(keep);
        if (!free_at) return std::nullopt;
        // Every slot typed with moments ago: events read with it may still be unread.
        std::this_thread::sleep_until(std::min(*free_at, now + KeyboardMap::kReuseAfter));
    }
}

std::variant<KeyPlace, InjectionError> VirtualKeyboard::key_for(std::uint32_t keysym, bool shift_ok) {
    KeyPlace place = map_->find(keysym, shift_ok);
    if (!place.code) {
        auto added = add_extra(keysym, held());
        if (!added) return kNoSpareKey;
        place = *added;
    }
    map_->touch(place, KeyboardMap::Clock::now());
    if (map_->version() != uploaded_) {
        if (auto e = upload()) return *e;
    }
    return place;
}

InjectOutcome VirtualKeyboard::prepare(const std::vector<std::uint32_t>& keysyms) {
    KeepSlots keep = held();
    const bool shift_ok = shift_code() != 0;
    for (std::uint32_t ks : keysyms) {
        KeyPlace place = map_->find(ks, shift_ok);
        if (!place.code) {
            auto added = add_extra(ks, keep);
            if (!added) break;  // the rest get keys as they come
            place = *added;
        }
        map_->touch(place, KeyboardMap::Clock::now());
        if (!place.shift) keep.slots.insert(place.packed());
    }
    if (map_->version() == uploaded_) return std::nullopt;
    return upload();
}

std::uint32_t VirtualKeyboard::shift_code() const {
    KeyPlace shift = map_->find(XKB_KEY_Shift_L, false);
    return shift.code;
}

void VirtualKeyboard::set_slot(std::uint8_t group, std::uint8_t level) {
    if (group == group_ && level == level_) return;
    group_ = group;
    level_ = level;
    send_modifiers();
}

void VirtualKeyboard::key(const KeyPlace& place, bool down) {
    // The group and level apply when the key goes down; a release needs neither.
    if (down) set_slot(place.group, place.level);
    zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), place.code,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    if (down) {
        down_.insert(place.code);
    } else if (auto it = down_.find(place.code); it != down_.end()) {
        down_.erase(it);
    }
    if (xkb_state_update_key(state_, place.code + kEvdevOffset, down ? XKB_KEY_DOWN : XKB_KEY_UP) != 0) send_modifiers();
}

void VirtualKeyboard::end_batch() { set_slot(0, 0); }

void VirtualKeyboard::send_modifiers(bool always) {
    const xkb_mod_mask_t level_mods = (level_ & 1 ? shift_mask_ : 0) | (level_ & 2 ? mod5_mask_ : 0);
    const Sent now{xkb_state_serialize_mods(state_, XKB_STATE_MODS_DEPRESSED) | level_mods,
                   xkb_state_serialize_mods(state_, XKB_STATE_MODS_LATCHED),
                   xkb_state_serialize_mods(state_, XKB_STATE_MODS_LOCKED), group_};
    if (!always && sent_ == now) return;
    sent_ = now;
    zwp_virtual_keyboard_v1_modifiers(keyboard_, now.depressed, now.latched, now.locked, now.group);
}

}  // namespace mirovane::wlr
