#pragma once
// The computer's address on the local network, for the page and the pairing QR code:
// the address that carries the route towards other networks when it belongs to a real
// LAN adapter, else the first LAN adapter's address, never a tunnel, VPN, container
// bridge or loopback address when a better one exists. Never fails: "127.0.0.1".
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net_interfaces.h"

namespace mirovane {

inline constexpr std::chrono::seconds kLanIpTtl{10};

// Private address (10/8, 172.16/12, 192.168/16) on an adapter whose name shows no
// virtual, tunnel, VPN or loopback adapter (names compared after ASCII lower-casing).
bool is_lan_interface(std::string_view name, Ipv4 address);

// is_lan_interface, and the link itself is up, running, not loopback and not a
// point-to-point or tunnel link (which Linux names alone do not always show).
bool is_lan_candidate(const NetInterface& entry);

// The choice, as a pure function: the route address when it is a candidate; else the
// first candidate in list order; else the route address when it is private; else none.
std::optional<Ipv4> choose_lan_ip(std::optional<Ipv4> route, const std::vector<NetInterface>& interfaces);

// Caches the choice for kLanIpTtl; thread-safe; callers that waited for the mutex reuse
// the answer computed meanwhile.
class LanIp {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit LanIp(NetInterfaces& net, Clock clock = [] { return std::chrono::steady_clock::now(); })
        : net_(net), clock_(std::move(clock)) {}

    std::string get();

private:
    NetInterfaces& net_;
    Clock clock_;
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> at_;
    std::optional<Ipv4> answer_;
};

// The process-wide cache over the system's interfaces (may block briefly once per 10 s).
std::string lan_ip();

}  // namespace mirovane
