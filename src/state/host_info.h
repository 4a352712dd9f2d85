#pragma once
// Who and where this computer is, read once at start: its DNS host name without trailing
// ".local" ("Computer" when unreadable), the first IPv4 address of the first interface
// carrying a default route ("127.0.0.1" when none), and the WebSocket port.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net_interfaces.h"

namespace mirovane {

inline constexpr std::uint16_t kHelperPort = 47821;

struct HostInfo {
    std::string name;
    std::string ip;
    std::uint16_t port = kHelperPort;
    friend bool operator==(const HostInfo&, const HostInfo&) = default;
};

// Removes ".local" (case-sensitive) from the end again and again; invalid UTF-8 becomes U+FFFD.
std::string host_display_name(std::optional<std::string_view> raw_host_name);

// The first address of the first listed interface with a default route (metrics play no
// part), else "127.0.0.1".
std::string default_route_ip(const std::vector<NetInterface>& interfaces);

// Reads the system's host name (gethostname) and interfaces.
HostInfo host_info(NetInterfaces& net);
HostInfo make_host_info(std::optional<std::string_view> raw_host_name, const std::vector<NetInterface>& interfaces);

}  // namespace mirovane
