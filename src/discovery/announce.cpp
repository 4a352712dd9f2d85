#include "discovery/announce.h"

namespace mirovane {

std::string mdns_host_name(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        auto b = static_cast<unsigned char>(c);
        if ((b & 0xC0) == 0x80) continue;  // continuation byte: its character already gave "-"
        bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        out += alnum ? c : '-';
    }
    return out + "-mirovane.local.";
}

ServiceInfo service_info_for(const HostInfo& host) {
    ServiceInfo info;
    info.type = std::string(kServiceType);
    info.instance = host.name;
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
