#include "state/host_info.h"

#include <unistd.h>

#include <climits>

namespace mirovane {

namespace {

// Valid UTF-8 passes unchanged; every byte that does not start a valid sequence becomes
// U+FFFD.
std::string sanitize_utf8(std::string_view in) {
    std::string out;
    std::size_t i = 0;
    while (i < in.size()) {
        auto b = static_cast<unsigned char>(in[i]);
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        bool ok = len > 0 && i + len <= in.size();
        std::uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; ok && k < len; ++k) {
            auto c = static_cast<unsigned char>(in[i + k]);
            if ((c & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (ok && len > 1) {
            static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
            if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ok = false;
        }
        if (!ok) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(in.substr(i, len));
        i += len;
    }
    return out;
}

}  // namespace

std::string host_display_name(std::optional<std::string_view> raw) {
    if (!raw) return "Computer";
    std::string name = sanitize_utf8(*raw);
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
    char buf[HOST_NAME_MAX + 1] = {};
    std::optional<std::string_view> raw;
    if (::gethostname(buf, sizeof buf - 1) == 0) raw = std::string_view(buf);
    return make_host_info(raw, net.ipv4_interfaces());
}

}  // namespace mirovane
