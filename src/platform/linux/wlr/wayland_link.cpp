#include "platform/linux/wlr/wayland_link.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace mirovane::wlr {
namespace {

using Clock = std::chrono::steady_clock;

// A compositor that takes longer than this to read or answer is taken for gone.
constexpr auto kAnswerLimit = std::chrono::seconds(5);

void on_sync_done(void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }
const wl_callback_listener kSyncListener = {.done = on_sync_done};

int millis_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<decltype(left)>(left, 0));
}

}  // namespace

void WaylandLink::on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                            std::uint32_t version) {
    auto* link = static_cast<WaylandLink*>(data);
    if (!link->seat_ && std::strcmp(interface, wl_seat_interface.name) == 0) {
        link->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        static const wl_seat_listener seat_listener = {
            [](void* data, wl_seat*, std::uint32_t capabilities) {
                static_cast<WaylandLink*>(data)->capabilities_ = capabilities;
            },
            [](void*, wl_seat*, const char*) {},
        };
        wl_seat_add_listener(link->seat_, &seat_listener, link);
    } else if (!link->pointers_ && std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
        link->pointers_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    } else if (!link->keyboards_ && std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        link->keyboards_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    }
    (void)version;  // version 1 of each is all the backend uses
}

std::variant<std::unique_ptr<WaylandLink>, InjectionError> WaylandLink::open(const std::string& display) {
    wl_display* d = wl_display_connect(display.empty() ? nullptr : display.c_str());
    if (!d) return kNoDisplay;
    std::unique_ptr<WaylandLink> link(new WaylandLink(d));
    static const wl_registry_listener listener = {&WaylandLink::on_global, [](void*, wl_registry*, std::uint32_t) {}};
    link->registry_ = wl_display_get_registry(d);
    wl_registry_add_listener(link->registry_, &listener, link.get());
    if (!link->round_trip()) return kLost;
    if (!link->seat_ || !link->pointers_ || !link->keyboards_) return kNoVirtualDevices;
    // The seat tells its devices once bound.
    if (!link->round_trip()) return kLost;
    return link;
}

WaylandLink::~WaylandLink() {
    if (keyboards_) zwp_virtual_keyboard_manager_v1_destroy(keyboards_);
    if (pointers_) zwlr_virtual_pointer_manager_v1_destroy(pointers_);
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
}

bool WaylandLink::broken() const { return wl_display_get_error(display_) != 0; }

bool WaylandLink::flush() {
    const auto deadline = Clock::now() + kAnswerLimit;
    while (wl_display_flush(display_) < 0) {
        if (errno != EAGAIN) return false;
        pollfd p{wl_display_get_fd(display_), POLLOUT, 0};
        if (poll(&p, 1, millis_left(deadline)) <= 0) return false;
    }
    return true;
}

bool WaylandLink::round_trip() {
    bool done = false;
    wl_callback* callback = wl_display_sync(display_);
    wl_callback_add_listener(callback, &kSyncListener, &done);
    const auto deadline = Clock::now() + kAnswerLimit;
    while (!done && !broken()) {
        if (!flush()) break;
        if (wl_display_prepare_read(display_) != 0) {
            if (wl_display_dispatch_pending(display_) < 0) break;
            continue;
        }
        pollfd p{wl_display_get_fd(display_), POLLIN, 0};
        if (poll(&p, 1, millis_left(deadline)) <= 0) {
            wl_display_cancel_read(display_);
            break;
        }
        if (wl_display_read_events(display_) < 0 || wl_display_dispatch_pending(display_) < 0) break;
    }
    wl_callback_destroy(callback);
    return done && !broken();
}

bool offers_virtual_devices(const std::string& display) {
    return std::holds_alternative<std::unique_ptr<WaylandLink>>(WaylandLink::open(display));
}

}  // namespace mirovane::wlr
