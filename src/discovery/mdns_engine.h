#pragma once
// The multicast DNS responder's logic without sockets or threads: it holds the registered
// services, answers queries (RFC 6762/6763) and schedules announcements and goodbyes. The
// responder thread feeds it packets and timer ticks and sends what it returns.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "discovery/dns_message.h"

namespace mirovane {

inline constexpr std::uint16_t kMdnsPort = 5353;

struct ServiceInfo {
    std::string type;      // "_mirovane._tcp.local."
    std::string instance;  // one label, sent as it is
    std::string host;      // "Study-PC-mirovane.local."
    std::string address;   // IPv4 text
    std::uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> txt;
    std::uint32_t host_ttl = 120;
    std::uint32_t other_ttl = 4500;

    std::string full_name() const { return instance + "." + type; }
    friend bool operator==(const ServiceInfo&, const ServiceInfo&) = default;
};

struct Outgoing {
    std::vector<std::uint8_t> bytes;
    // None: to the multicast group; else a legacy unicast reply to this IPv4 (host order) and port.
    std::optional<std::pair<std::uint32_t, std::uint16_t>> unicast_to;
};

class MdnsEngine {
public:
    using Clock = std::chrono::steady_clock;

    // Checks that the description can be sent (labels, address) without registering it.
    static Result<void> validate(const ServiceInfo& info);

    // Registers (or re-registers) by full name and schedules two announcements, 1 s apart.
    Result<void> add(const ServiceInfo& info, Clock::time_point now);
    // Unregisters and schedules goodbyes (TTL 0); an unknown name is an error.
    Result<void> remove(std::string_view full_name, Clock::time_point now);
    bool has(std::string_view full_name) const;

    // Answers to one received packet; malformed or irrelevant packets give nothing.
    std::vector<Outgoing> on_packet(std::span<const std::uint8_t> packet, std::uint32_t from_ip,
                                    std::uint16_t from_port);
    // Scheduled packets that are due.
    std::vector<Outgoing> on_timer(Clock::time_point now);
    std::optional<Clock::time_point> next_deadline() const;

private:
    struct Entry {
        ServiceInfo info;
        dns::Name type, full, host;
        std::uint32_t ip = 0;
    };
    std::vector<dns::Record> records_of(const Entry& e, std::uint32_t ttl_scale) const;

    std::map<std::string, Entry> services_;  // key: lower-cased full name
    // Due time -> (the service's key, or empty for goodbyes; the packet).
    std::multimap<Clock::time_point, std::pair<std::string, std::vector<std::uint8_t>>> scheduled_;
};

}  // namespace mirovane
