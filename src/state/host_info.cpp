#include "state/host_info.h"

#include <unistd.h>

#include "core/utf8.h"

namespace mirovane {

std::string host_display_name(std::optional<std::string_view> raw) {
    if (!raw) return "Computer";
    std::string name = to_valid_utf8(*raw);
    while (name.ends_with(".local")) name.resize(name.size() - 6);
    return name;
}

std::string default_route_ip(const std::vector<NetInterface>& interfaces) {
    for (const auto& i : interfaces) {
        if (i.default_route) return i.address.to_string();
    }
    return "127.0.0.1";
}

HostInfo make_host_info(std::optional<std::string_view> raw, const std::vector<NetInterface>& interfaces) {
    return HostInfo{host_display_name(raw), default_route_ip(interfaces), kHelperPort};
}

HostInfo host_info(NetInterfaces& net) {
    // Linux allows host names of 64 bytes, and gethostname needs room for the name and its
    // terminating NUL; the spare byte keeps the text terminated whatever the call does.
    char buf[256] = {};
    std::optional<std::string_view> raw;
    if (::gethostname(buf, sizeof buf - 1) == 0) raw = std::string_view(buf);
    return make_host_info(raw, net.ipv4_interfaces());
}

}  // namespace mirovane
