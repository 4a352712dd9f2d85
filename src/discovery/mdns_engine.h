#pragma once
// The multicast DNS responder's logic without sockets or threads: it holds the registered
// services and the interfaces it works on, answers queries (RFC 6762/6763) and schedules
// announcements and goodbyes. The responder thread feeds it packets, interface changes and
// timer ticks and sends what it returns, each packet on the interface it names.
//
// What a query from the network can cause is bounded: only sources on the link the query
// arrived on are answered (RFC 6762 section 11), only on that link; a record is multicast
// on a link at most once a second (section 6); a reply echoes only the questions it
// answers, each once, and never exceeds a fixed size; a packet of more than 256 questions
// is not read, and the parser limits how far compressed names may expand.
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
// One Ethernet frame without IP and UDP headers.
inline constexpr std::size_t kMaxMulticastReply = 1472;
// What a plain DNS resolver takes over UDP; a longer legacy reply is truncated (TC).
inline constexpr std::size_t kMaxLegacyReply = 512;
inline constexpr std::chrono::seconds kMulticastInterval{1};
// The DNS-SD service type enumeration name (RFC 6763 section 9).
inline const dns::Name kServicesName = {"_services", "_dns-sd", "_udp", "local"};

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

// One IPv4 address of an interface (host-order values).
struct LinkAddress {
    std::uint32_t ip = 0;
    int prefix_len = 32;
    std::uint32_t peer = 0;  // the far end of a point-to-point link, else 0
    friend bool operator==(const LinkAddress&, const LinkAddress&) = default;
};

// An interface the responder works on.
struct MdnsLink {
    int index = 0;
    std::vector<LinkAddress> addresses;  // at least one
    friend bool operator==(const MdnsLink&, const MdnsLink&) = default;
};

// Whether `source` lies on one of the link's subnets, is its point-to-point peer, or is a
// link-local address.
bool on_link(std::uint32_t source, const MdnsLink& link);

// The address announced on a link: the service's own when the link has it, else the
// link's first, so that every link hears an address it can reach.
std::uint32_t address_on(std::uint32_t service_ip, const MdnsLink& link);

struct Outgoing {
    std::vector<std::uint8_t> bytes;
    int link = 0;  // the interface to send on
    // None: to the multicast group; else to this IPv4 (host order) and port.
    std::optional<std::pair<std::uint32_t, std::uint16_t>> unicast_to;
};

class MdnsEngine {
public:
    using Clock = std::chrono::steady_clock;

    // Checks that the description can be sent (labels, address) without registering it.
    static Result<void> validate(const ServiceInfo& info);

    // The interfaces to work on. A link that is new, or whose addresses changed, gets every
    // service announced on it; a link that is gone is forgotten.
    void set_links(const std::vector<MdnsLink>& links, Clock::time_point now);

    // Registers (or re-registers) by full name and schedules two announcements on every
    // link, 1 s apart.
    Result<void> add(const ServiceInfo& info, Clock::time_point now);
    // Unregisters and schedules goodbyes (TTL 0) on every link; an unknown name is an error.
    Result<void> remove(std::string_view full_name, Clock::time_point now);
    // Goodbyes for every service on every link, to send at once; the engine then holds no
    // service and nothing scheduled.
    std::vector<Outgoing> withdraw_all();
    bool has(std::string_view full_name) const;

    // Answers to one packet received on `link`; malformed, off-link or irrelevant packets
    // give nothing.
    std::vector<Outgoing> on_packet(std::span<const std::uint8_t> packet, std::uint32_t from_ip,
                                    std::uint16_t from_port, int link, Clock::time_point now);
    // Scheduled packets that are due.
    std::vector<Outgoing> on_timer(Clock::time_point now);
    std::optional<Clock::time_point> next_deadline() const;

private:
    struct Entry {
        ServiceInfo info;
        dns::Name type, full, host;
        std::uint32_t ip = 0;
    };
    struct Scheduled {
        std::string service;  // key of the announced service; empty for goodbyes
        int link = 0;
        std::vector<dns::Record> records;
    };

    // ptr, srv, txt, a, services ptr; TTL 0 for goodbyes.
    std::vector<dns::Record> records_of(const Entry& e, const MdnsLink& link, bool goodbye) const;
    std::vector<dns::Record> goodbyes_of(const Entry& e, const MdnsLink& link) const;
    void announce(const std::string& key, const Entry& e, const MdnsLink& link, Clock::time_point now);
    // Notes when each record of a message multicast on `link` went out.
    void note_multicast(int link, const dns::Message& m, Clock::time_point now);
    // The packet for a multicast on `link`, noted.
    Outgoing multicast(int link, const dns::Message& m, Clock::time_point now);
    bool multicast_recently(int link, const dns::Record& r, Clock::time_point now) const;

    std::map<std::string, Entry> services_;  // key: lower-cased full name
    std::map<int, MdnsLink> links_;
    std::multimap<Clock::time_point, Scheduled> scheduled_;
    std::map<std::pair<int, std::string>, Clock::time_point> last_multicast_;  // (link, record) -> when
};

}  // namespace mirovane
