#include "platform/linux/wlr/virtual_keyboard.h"

#include <sys/mman.h>
#include <unistd.h>

#include <ctime>
#include <string>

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
    for (std::uint32_t code : down_) xkb_state_update_key(state_, code + kEvdevOffset, XKB_KEY_DOWN);
    send_modifiers();
    // The compositor has the keymap once it answers; keys sent after reach the window
    // after the keymap.
    if (!link_.round_trip()) return kLost;
    uploaded_ = map_->version();
    return std::nullopt;
}

std::set<std::uint32_t> VirtualKeyboard::held_codes() const { return {down_.begin(), down_.end()}; }

std::variant<KeyPlace, InjectionError> VirtualKeyboard::key_for(std::uint32_t keysym, bool shift_ok) {
    KeyPlace place = map_->find(keysym, shift_ok);
    if (place.code) {
        map_->touch(place.code);
        return place;
    }
    auto code = map_->add_extra(keysym, held_codes());
    if (!code) return kNoSpareKey;
    if (auto e = upload()) return *e;
    return KeyPlace{*code, false};
}

InjectOutcome VirtualKeyboard::prepare(const std::vector<std::uint32_t>& keysyms) {
    std::set<std::uint32_t> keep = held_codes();
    const bool shift_ok = shift_code() != 0;
    for (std::uint32_t ks : keysyms) {
        KeyPlace place = map_->find(ks, shift_ok);
        if (!place.code) {
            auto code = map_->add_extra(ks, keep);
            if (!code) break;  // the rest get keys as they come
            place.code = *code;
        }
        map_->touch(place.code);
        keep.insert(place.code);
    }
    if (map_->version() == uploaded_) return std::nullopt;
    return upload();
}

std::uint32_t VirtualKeyboard::shift_code() const {
    KeyPlace shift = map_->find(XKB_KEY_Shift_L, false);
    return shift.code;
}

void VirtualKeyboard::key(std::uint32_t code, bool down) {
    zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), code,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    if (down) {
        down_.insert(code);
    } else if (auto it = down_.find(code); it != down_.end()) {
        down_.erase(it);
    }
    if (xkb_state_update_key(state_, code + kEvdevOffset, down ? XKB_KEY_DOWN : XKB_KEY_UP) != 0) send_modifiers();
}

void VirtualKeyboard::send_modifiers() {
    zwp_virtual_keyboard_v1_modifiers(keyboard_, xkb_state_serialize_mods(state_, XKB_STATE_MODS_DEPRESSED),
                                      xkb_state_serialize_mods(state_, XKB_STATE_MODS_LATCHED),
                                      xkb_state_serialize_mods(state_, XKB_STATE_MODS_LOCKED),
                                      xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE));
}

}  // namespace mirovane::wlr
