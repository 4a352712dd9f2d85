#pragma once
// A Wayland connection of the wlroots input backend's own, with the seat and the two
// virtual-device managers bound. Requests wait in the client's buffer until flush(), which
// waits (bounded) while the socket is full rather than failing the connection;
// round_trip() tells that the compositor has handled every request sent before it.
// One thread uses a link.
#include <wayland-client.h>

#include <memory>
#include <string>
#include <variant>

#include "platform/injection_error.h"

struct zwlr_virtual_pointer_manager_v1;
struct zwp_virtual_keyboard_manager_v1;

namespace mirovane::wlr {

inline const InjectionError kNoDisplay{InjectionError::Kind::Simulate, "could not connect to the Wayland display"};
inline const InjectionError kNoVirtualDevices{
    InjectionError::Kind::Simulate, "the Wayland compositor offers no virtual pointer and keyboard"};
inline const InjectionError kLost{InjectionError::Kind::Simulate, "the connection to the Wayland display was lost"};

class WaylandLink {
public:
    // `display` empty: $WAYLAND_DISPLAY.
    static std::variant<std::unique_ptr<WaylandLink>, InjectionError> open(const std::string& display);
    ~WaylandLink();
    WaylandLink(const WaylandLink&) = delete;
    WaylandLink& operator=(const WaylandLink&) = delete;

    wl_seat* seat() const { return seat_; }
    zwlr_virtual_pointer_manager_v1* pointers() const { return pointers_; }
    zwp_virtual_keyboard_manager_v1* keyboards() const { return keyboards_; }

    // Whether the seat has every device kind in `capabilities` (WL_SEAT_CAPABILITY_*), as
    // the compositor last said.
    bool seat_has(std::uint32_t capabilities) const { return (capabilities_ & capabilities) == capabilities; }

    // False when the connection broke.
    bool flush();
    bool round_trip();
    bool broken() const;

private:
    explicit WaylandLink(wl_display* display) : display_(display) {}
    static void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                          std::uint32_t version);

    wl_display* display_;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwlr_virtual_pointer_manager_v1* pointers_ = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboards_ = nullptr;
    std::uint32_t capabilities_ = 0;
};

// Whether the display offers both virtual-device managers: one connection, one bounded
// round trip. False without a display.
bool offers_virtual_devices(const std::string& display);

}  // namespace mirovane::wlr
