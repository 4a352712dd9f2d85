#pragma once
// The computer's IPv4 interfaces and routes, as the local-address choice and the
// start-up host information need them. Callers may use it from any thread; each
// call asks the system afresh (no caching here) and may block briefly.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirovane {

// An IPv4 address in network order: octets[0] is the first dotted-decimal number.
struct Ipv4 {
    std::array<std::uint8_t, 4> octets{};

    std::uint32_t to_uint() const {  // host-order value, for masks and ranges
        return std::uint32_t{octets[0]} << 24 | std::uint32_t{octets[1]} << 16 |
               std::uint32_t{octets[2]} << 8 | std::uint32_t{octets[3]};
    }
    static Ipv4 from_uint(std::uint32_t v) {
        return Ipv4{{std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}};
    }
    std::string to_string() const {
        return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." +
               std::to_string(octets[2]) + "." + std::to_string(octets[3]);
    }
    bool is_unspecified() const { return to_uint() == 0; }
    friend bool operator==(const Ipv4&, const Ipv4&) = default;
};

// Strict dotted-decimal parse: four decimal numbers 0-255 of one to three digits.
inline std::optional<Ipv4> parse_ipv4(std::string_view text) {
    Ipv4 out;
    std::size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != '.') return std::nullopt;
            ++pos;
        }
        unsigned value = 0;
        std::size_t digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
            value = value * 10 + unsigned(text[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
        out.octets[std::size_t(i)] = std::uint8_t(value);
    }
    if (pos != text.size()) return std::nullopt;
    return out;
}

// One IPv4 address of one interface; an interface with two addresses gives two entries.
struct NetInterface {
    std::string name;             // kernel name: eth0, wlp2s0, docker0, wg0, ...
    int index = 0;                // interface index, 0 when unknown
    Ipv4 address;
    int prefix_len = 0;           // netmask as a prefix length, 0-32
    bool up = false;              // IFF_UP
    bool running = false;         // IFF_RUNNING (carrier)
    bool loopback = false;        // IFF_LOOPBACK
    bool multicast = false;       // IFF_MULTICAST
    bool point_to_point = false;  // IFF_POINTOPOINT, or a tunnel link type (wg, tun, ppp, ipip, ...)
    std::optional<Ipv4> peer;     // the far end of an IFF_POINTOPOINT address
    bool is_virtual = false;      // no backing device (/sys/class/net/<if>/device absent)
    bool default_route = false;   // carries an IPv4 default route
    std::optional<std::uint32_t> route_metric;  // lowest metric of its default routes
};

// The system's view of the network. The Linux backend reads getifaddrs, /sys/class/net
// and /proc/net/route; the fake serves a fixed table.
class NetInterfaces {
public:
    virtual ~NetInterfaces() = default;

    // IPv4 entries in the order the system gives them; empty when the query fails.
    virtual std::vector<NetInterface> ipv4_interfaces() = 0;

    // The local address the system would use to send to dst:port (UDP connect, which
    // sends nothing); none when there is no route or the address is 0.0.0.0.
    virtual std::optional<Ipv4> route_source(Ipv4 dst, std::uint16_t port) = 0;
};

}  // namespace mirovane
