/*
 * Connects to a Wayland display, binds the first seat the registry announces (at most version 5),
 * asks that seat for a keyboard once it reports one, and keeps the latest XKB map compiled from
 * the text the compositor shares through a file descriptor. The listener callbacks all write into
 * one State, and only `current` drives them by pumping the display: first without waiting, then
 * until a map exists or its limit passes. The free lookups walk every key, layout and level of a
 * map to tell whether a keysym can be typed and which key gives it.
 */
#include "platform/linux/portal/wayland_keymap.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstring>
#include <string>

namespace mirovane {

namespace {

using Clock = std::chrono::steady_clock;

struct KeymapUnref {
    void operator()(xkb_keymap* m) const { xkb_keymap_unref(m); }
};
struct ContextUnref {
    void operator()(xkb_context* c) const { xkb_context_unref(c); }
};

}  // namespace

struct WaylandKeymap::State {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    wl_keyboard* keyboard = nullptr;
    // Made with the State; `connect` gives nothing when this context could not be made.
    std::unique_ptr<xkb_context, ContextUnref> xkb{xkb_context_new(XKB_CONTEXT_NO_FLAGS)};
    std::unique_ptr<xkb_keymap, KeymapUnref> keymap;
    // Once set, `pump` returns at once, so a lost display costs no further waiting.
    bool broken = false;

    ~State() {
        if (keyboard) wl_keyboard_destroy(keyboard);
        if (seat) wl_seat_destroy(seat);
        if (registry) wl_registry_destroy(registry);
        if (display) wl_display_disconnect(display);
    }

    void take_keymap(std::uint32_t format, int fd, std::uint32_t size) {
        // Another format or an empty map keeps the previous map; the descriptor is closed on every
        // path.
        if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
            void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (text != MAP_FAILED) {
                // The text ends with its NUL within `size`; do not trust that blindly.
                std::string copy(static_cast<const char*>(text), strnlen(static_cast<const char*>(text), size));
                munmap(text, size);
                // A map that fails to compile leaves the previous one current.
                if (xkb_keymap* map = xkb_keymap_new_from_string(xkb.get(), copy.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                                 XKB_KEYMAP_COMPILE_NO_FLAGS))
                    keymap.reset(map);
            }
        }
        close(fd);
    }

    // Takes in what has arrived, waiting until `done` holds or `deadline` passes.
    template <class Done>
    void pump(Done done, Clock::time_point deadline) {
        while (!broken) {
            if (wl_display_dispatch_pending(display) < 0) break;
            if (done()) return;
            // Reading is refused while events are already queued; those are dispatched first, and
            // a dispatch failure marks the display broken.
            while (wl_display_prepare_read(display) != 0) {
                if (wl_display_dispatch_pending(display) < 0) {
                    broken = true;
                    return;
                }
            }
            // Sends the requests made so far (the seat bind, the keyboard request), without which
            // no answer could come.
            wl_display_flush(display);
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{wl_display_get_fd(display), POLLIN, 0};
            // Whole milliseconds left; none or fewer polls without blocking, e.g. a deadline 30 ms
            // away waits up to 30 ms.
            int r = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
            if (r <= 0) {
                wl_display_cancel_read(display);
                // A poll error returns without marking the display broken; a timeout returns once
                // no time was left, otherwise the loop recomputes what is left.
                if (r < 0 || left <= 0) return;
                continue;
            }
            if (wl_display_read_events(display) < 0) break;
        }
        // Reached only through a failed dispatch or read.
        broken = true;
    }
};

namespace {

void on_keymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
    static_cast<WaylandKeymap::State*>(data)->take_keymap(format, fd, size);
}
void on_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void on_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void on_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void on_modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void on_repeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
const wl_keyboard_listener kKeyboardListener = {on_keymap, on_enter, on_leave, on_key, on_modifiers, on_repeat};

void on_capabilities(void* data, wl_seat* seat, std::uint32_t caps) {
    auto* s = static_cast<WaylandKeymap::State*>(data);
    // A keyboard is asked for only once, however often the seat repeats its capabilities.
    if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !s->keyboard) {
        s->keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(s->keyboard, &kKeyboardListener, s);
    }
}
void on_seat_name(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener = {on_capabilities, on_seat_name};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
    auto* s = static_cast<WaylandKeymap::State*>(data);
    // Only the first seat is bound; later ones are ignored.
    if (s->seat || std::strcmp(interface, wl_seat_interface.name) != 0) return;
    s->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, version < 5 ? version : 5));
    wl_seat_add_listener(s->seat, &kSeatListener, s);
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

}  // namespace

std::unique_ptr<WaylandKeymap> WaylandKeymap::connect(const char* display) {
    auto state = std::make_unique<State>();
    state->display = wl_display_connect(display);
    // The half-built State is destroyed here; its destructor skips the members still null.
    if (!state->display || !state->xkb) return nullptr;
    state->registry = wl_display_get_registry(state->display);
    wl_registry_add_listener(state->registry, &kRegistryListener, state.get());
    return std::unique_ptr<WaylandKeymap>(new WaylandKeymap(std::move(state)));
}

WaylandKeymap::WaylandKeymap(std::unique_ptr<State> state) : state_(std::move(state)) {}
WaylandKeymap::~WaylandKeymap() = default;

xkb_keymap* WaylandKeymap::current(std::chrono::milliseconds limit) {
    State& s = *state_;
    // What has arrived, without waiting; then wait only while there is no map yet.
    s.pump([] { return false; }, Clock::now());
    // With a map already held this never waits; a newer map sent later is taken in by the first
    // pump of a later call.
    if (!s.keymap) s.pump([&] { return s.keymap != nullptr; }, Clock::now() + limit);
    return s.keymap.get();
}

namespace {

// Calls `found(keycode, layout, level)` for each place `sym` sits, in key order; stops when
// it returns true.
template <class Found>
void each_place(xkb_keymap* map, xkb_keysym_t sym, Found found) {
    for (xkb_keycode_t kc = xkb_keymap_min_keycode(map); kc <= xkb_keymap_max_keycode(map); ++kc) {
        for (xkb_layout_index_t layout = 0; layout < xkb_keymap_num_layouts_for_key(map, kc); ++layout) {
            for (xkb_level_index_t level = 0; level < xkb_keymap_num_levels_for_key(map, kc, layout); ++level) {
                const xkb_keysym_t* syms = nullptr;
                int n = xkb_keymap_key_get_syms_by_level(map, kc, layout, level, &syms);
                for (int i = 0; i < n; ++i) {
                    // A true answer from `found` ends the whole walk, not just this key.
                    if (syms[i] == sym && found(kc, layout, level)) return;
                }
            }
        }
    }
}

}  // namespace

bool keymap_has(xkb_keymap* map, xkb_keysym_t sym) {
    bool has = false;
    // The assignment yields true, so the walk stops at the first place found.
    each_place(map, sym, [&](xkb_keycode_t, xkb_layout_index_t, xkb_level_index_t) { return has = true; });
    return has;
}

std::optional<xkb_keycode_t> keymap_key_for(xkb_keymap* map, xkb_keysym_t sym,
                                            std::optional<xkb_layout_index_t> active) {
    std::optional<xkb_keycode_t> best;
    bool best_active = false;
    xkb_layout_index_t best_layout = 0;
    xkb_level_index_t best_level = 0;
    each_place(map, sym, [&](xkb_keycode_t kc, xkb_layout_index_t layout, xkb_level_index_t level) {
        // Example: with `active` 1, a sym at layout 0 level 0 and at layout 1 level 2 gives the
        // layout 1 key; without `active`, the layout 0 key.
        const bool in_active = active && layout == *active;
        // The active layout first, then the lowest layout; within one, the lowest level.
        const bool better = !best || (in_active && !best_active) ||
                            (in_active == best_active &&
                             (layout < best_layout || (layout == best_layout && level < best_level)));
        if (better) {
            best = kc;
            best_active = in_active;
            best_layout = layout;
            best_level = level;
        }
        // Never stops early: every place must be compared to find the best.
        return false;
    });
    return best;
}

}  // namespace mirovane
