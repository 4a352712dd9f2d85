#include "discovery/announce.h"

namespace mirovane {

namespace {

// A DNS label holds at most 63 bytes; Linux host names may be longer than that leaves.
constexpr std::size_t kMaxLabel = 63;
constexpr std::string_view kHostSuffix = "-mirovane";

// The longest start of `text` that fits `bytes` without splitting a UTF-8 character.
std::string cut_utf8(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return std::string(text);
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
    return std::string(text.substr(0, bytes));
}

}  // namespace

std::string mdns_host_name(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size() && out.size() < kMaxLabel - kHostSuffix.size(); ++i) {
        char c = name[i];
        auto b = static_cast<unsigned char>(c);
        if ((b & 0xC0) == 0x80) continue;  // continuation byte: its character already gave "-"
        bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        out += alnum ? c : '-';
    }
    return out + std::string(kHostSuffix) + ".local.";
}

ServiceInfo service_info_for(const HostInfo& host) {
    ServiceInfo info;
    info.type = std::string(kServiceType);
    info.instance = cut_utf8(host.name, kMaxLabel);
    info.host = mdns_host_name(host.name);
    info.address = host.ip;
    info.port = host.port;
    info.txt = {{"os", "linux"}, {"v", "1"}};
    info.host_ttl = 120;
    info.other_ttl = 4500;
    return info;
}

Result<Discovery> announce_service(const HostInfo& host, std::uint16_t mdns_port) {
    auto started = MdnsResponder::start(mdns_port);
    if (!started) return Error{started.error()};
    Discovery d{std::move(started).value(), service_info_for(host)};
    if (auto ok = d.daemon->register_service(d.info); !ok) return Error{ok.error()};
    return d;
}

}  // namespace mirovane
