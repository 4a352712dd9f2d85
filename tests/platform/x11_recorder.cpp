/*
 * Implements the recorder. The constructor connects, sets up XKB and subscribes to keymap changes,
 * builds a local keymap, then makes an override-redirect window, waits until it is mapped and
 * gives it the focus. win_ is set only at the very end, so ok() is false after any early return.
 * take drains the queued events after a round trip, reloading the keymap when XKB reports a change
 * and decoding keys through the local state. The other methods each make one synchronous request
 * on the same connection.
 */
#include "platform/x11_recorder.h"

#include <xkbcommon/xkbcommon-x11.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/linux/x11/x11_xkb.h"

namespace mirovane::test {
namespace {

// Ties a malloc'd xcb reply or event to std::free, so it is released at scope exit; a null pointer
// gives an empty handle.
template <class T>
std::unique_ptr<T, decltype(&std::free)> owned(T* p) {
    return {p, &std::free};
}

}  // namespace

// std::dec at the end puts the stream back to decimal for whatever is printed after.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "{type " << s.type << ", detail 0x" << std::hex << s.detail << ", mods 0x" << s.mods << std::dec
              << "}";
}

Recorder::Recorder(const std::string& display, int width, int height) : c_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(c_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    std::uint8_t xkb_event = 0;
    // Needs XKB 1.0; on failure the constructor stops before any window exists. xkb_event receives
    // the extension's base event code, which take compares against.
    if (!xkb_x11_setup_xkb_extension(c_, 1, 0, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &xkb_event,
                                     nullptr))
        return;
    xkb_event_ = xkb_event;
    device_ = xkb_x11_get_core_keyboard_device_id(c_);
    const std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    xcb_xkb_select_events_details_t details{};
    // selectAll names the same two events, so every detail of each is selected and the details
    // struct can stay empty.
    xcb_xkb_select_events_aux(c_, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, 0xFF, 0xFF, &details);
    ctx_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    load_keymap();

    xcb_window_t win = xcb_generate_id(c_);
    // Values go in the order of their mask bits, override-redirect before the event mask;
    // override-redirect keeps a window manager from reparenting or moving the window.
    const std::uint32_t values[] = {1, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                           XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                           XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, win, root_, 0, 0, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(c_, win);
    xcb_flush(c_);
    // Waits for the map notify that STRUCTURE_NOTIFY asks for, because the focus can only go to a
    // viewable window; a broken connection ends the wait with win_ still 0. Masking 0x7F clears
    // the sent-event bit.
    for (;;) {
        auto ev = owned(xcb_wait_for_event(c_));
        if (!ev) return;
        if ((ev->response_type & 0x7F) == XCB_MAP_NOTIFY) break;
    }
    xcb_set_input_focus(c_, XCB_INPUT_FOCUS_PARENT, win, XCB_CURRENT_TIME);
    // The reply is a round trip: once it arrives, the server has handled the focus change; the
    // reply itself is dropped.
    owned(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    win_ = win;
}

Recorder::~Recorder() {
    if (state_) xkb_state_unref(state_);
    if (keymap_) xkb_keymap_unref(keymap_);
    if (ctx_) xkb_context_unref(ctx_);
    xcb_disconnect(c_);
}

// If compiling the new keymap fails, state_ stays null and decode gives 0 for every key until a
// later reload succeeds.
void Recorder::load_keymap() {
    if (state_) xkb_state_unref(state_);
    if (keymap_) xkb_keymap_unref(keymap_);
    keymap_ = xkb_x11_keymap_new_from_device(ctx_, c_, device_, XKB_KEYMAP_COMPILE_NO_FLAGS);
    state_ = keymap_ ? xkb_state_new(keymap_) : nullptr;
}

// For example, a state of 0x2002 gives modifiers 0x02 (Lock) and group (0x2002 >> 13) & 3 = 1; the
// modifiers go in as depressed and the group as locked.
std::uint32_t Recorder::decode(const xcb_key_press_event_t* ev) {
    if (!state_) return 0;
    // A core event's state carries the modifiers in its low byte and the group in bits 13-14.
    xkb_state_update_mask(state_, ev->state & 0xFF, 0, 0, 0, 0, (ev->state >> 13) & 3);
    return xkb_state_key_get_one_sym(state_, ev->detail);
}

std::vector<Seen> Recorder::take() {
    // The round trip first makes every event the server sent before it readable; polling for
    // queued events then never reads the socket again.
    owned(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    std::vector<Seen> out;
    while (auto ev = owned(xcb_poll_for_queued_event(c_))) {
        std::uint8_t type = ev->response_type & 0x7F;
        if (type == xkb_event_) {
            // Byte 1 of an XKB event holds its XKB subtype, where core events keep their detail.
            std::uint8_t xkb_type = reinterpret_cast<const std::uint8_t*>(ev.get())[1];
            if (xkb_type == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkb_type == XCB_XKB_MAP_NOTIFY) load_keymap();
        } else if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
            auto* key = reinterpret_cast<const xcb_key_press_event_t*>(ev.get());
            out.push_back({type, decode(key), static_cast<std::uint16_t>(key->state & 0xFF)});
        } else if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) {
            auto* b = reinterpret_cast<const xcb_button_press_event_t*>(ev.get());
            out.push_back({type, b->detail, 0});
        }
    }
    return out;
}

std::u32string Recorder::typed(const std::vector<Seen>& seen) {
    std::u32string s;
    for (const Seen& e : seen) {
        if (e.type != XCB_KEY_PRESS) continue;
        if (e.detail == XKB_KEY_Return) s += U'\n';
        else if (char32_t c = xkb_keysym_to_utf32(e.detail)) s += c;
    }
    return s;
}

CursorPos Recorder::pointer() {
    auto r = owned(xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root_), nullptr));
    return r ? CursorPos{r->root_x, r->root_y} : CursorPos{-1, -1};
}

CursorPos Recorder::wait_for_pointer(CursorPos at, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    CursorPos p = pointer();
    while (!(p == at) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
        p = pointer();
    }
    return p;
}

LockState Recorder::locks() {
    auto r = owned(xcb_xkb_get_state_reply(c_, xcb_xkb_get_state(c_, XCB_XKB_ID_USE_CORE_KBD), nullptr));
    return r ? LockState{r->lockedMods, r->lockedGroup} : LockState{0xFF, 0xFF};
}

void Recorder::set_locks(LockState s) {
    // A mod-lock mask of 0xFF sets all eight locks to exactly s.mods, clearing the rest; latches
    // are untouched. The round trip after it waits until the server has applied this.
    xcb_xkb_latch_lock_state(c_, XCB_XKB_ID_USE_CORE_KBD, 0xFF, s.mods, 1, s.group, 0, 0, 0);
    owned(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
}

std::vector<xcb_keysym_t> Recorder::core_keymap() {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    auto r = owned(
        xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, count), nullptr));
    if (!r) return {};
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r.get());
    return {syms, syms + xcb_get_keyboard_mapping_keysyms_length(r.get())};
}

}  // namespace mirovane::test

namespace mirovane::test {

std::size_t Recorder::root_property_values(const std::string& name) {
    auto atom = owned(xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 1, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr));
    if (!atom || !atom->atom) return 0;
    auto r = owned(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, root_, atom->atom, XCB_ATOM_ANY, 0, 1u << 20), nullptr));
    // The length comes in bytes, so a 16-byte value counts as 4 values; a name the server never
    // interned gives 0 without being created.
    return r ? static_cast<std::size_t>(xcb_get_property_value_length(r.get())) / 4 : 0;
}

}  // namespace mirovane::test
