// Interface list from getifaddrs, the kind of each link from /sys/class/net, default
// routes from /proc/net/route.
#include "platform/linux/net_interfaces_linux.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/net_interfaces.h"

namespace mirovane {
namespace {

Ipv4 from_sockaddr(const sockaddr* sa) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    return Ipv4::from_uint(ntohl(in->sin_addr.s_addr));
}

int prefix_of(const sockaddr* mask) {
    if (!mask || mask->sa_family != AF_INET) return 0;
    std::uint32_t m = from_sockaddr(mask).to_uint();
    int n = 0;
    while (n < 32 && (m & (0x80000000u >> n))) ++n;
    return n;
}

int link_type(const std::string& name) {
    std::ifstream in("/sys/class/net/" + name + "/type");
    int type = -1;
    in >> type;
    return type;
}

bool has_device(const std::string& name) {
    std::error_code ec;
    return std::filesystem::exists("/sys/class/net/" + name + "/device", ec);
}

// Link types without an Ethernet header: tun, wg (ARPHRD_NONE), ppp, ip-in-ip, sit, gre.
bool is_tunnel_type(int type) {
    return type == ARPHRD_NONE || type == ARPHRD_PPP || type == ARPHRD_TUNNEL || type == ARPHRD_TUNNEL6 ||
           type == ARPHRD_SIT || type == ARPHRD_IPGRE;
}

// Interface name -> lowest metric among its default routes: every route whose destination
// is 0.0.0.0, whatever its mask or flags, so the two halves a VPN client installs
// (0.0.0.0/1 and 128.0.0.0/1) make its tunnel count as the default route.
std::map<std::string, std::uint32_t> default_routes() {
    std::map<std::string, std::uint32_t> out;
    std::ifstream in("/proc/net/route");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string iface, dest, gateway, flags, refcnt, use, metric;
        if (!(fields >> iface >> dest >> gateway >> flags >> refcnt >> use >> metric)) continue;
        if (dest != "00000000") continue;
        auto m = std::uint32_t(std::stoul(metric));
        auto [it, fresh] = out.emplace(iface, m);
        if (!fresh && m < it->second) it->second = m;
    }
    return out;
}

class LinuxNetInterfaces : public NetInterfaces {
public:
    std::vector<NetInterface> ipv4_interfaces() override {
        std::vector<NetInterface> out;
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0) return out;
        std::map<std::string, std::uint32_t> routes;
        try {
            routes = default_routes();
        } catch (const std::exception&) {
            routes.clear();  // an unreadable table means no default route
        }
        for (ifaddrs* a = list; a; a = a->ifa_next) {
            if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
            NetInterface i;
            i.name = a->ifa_name;
            // Alias labels ("eth0:1") name their device's addresses.
            std::string device = i.name.substr(0, i.name.find(':'));
            i.index = int(if_nametoindex(device.c_str()));
            i.address = from_sockaddr(a->ifa_addr);
            i.prefix_len = prefix_of(a->ifa_netmask);
            i.up = a->ifa_flags & IFF_UP;
            i.running = a->ifa_flags & IFF_RUNNING;
            i.loopback = a->ifa_flags & IFF_LOOPBACK;
            i.multicast = a->ifa_flags & IFF_MULTICAST;
            if ((a->ifa_flags & IFF_POINTOPOINT) && a->ifa_dstaddr && a->ifa_dstaddr->sa_family == AF_INET)
                i.peer = from_sockaddr(a->ifa_dstaddr);
            i.point_to_point = (a->ifa_flags & IFF_POINTOPOINT) || is_tunnel_type(link_type(i.name));
            i.is_virtual = !has_device(i.name);
            if (auto r = routes.find(device); r != routes.end()) {
                i.default_route = true;
                i.route_metric = r->second;
            }
            out.push_back(std::move(i));
        }
        freeifaddrs(list);
        return out;
    }

    std::optional<Ipv4> route_source(Ipv4 dst, std::uint16_t port) override {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return std::nullopt;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(dst.to_uint());
        std::optional<Ipv4> out;
        sockaddr_in local{};
        socklen_t len = sizeof local;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_family == AF_INET) {
            Ipv4 addr = from_sockaddr(reinterpret_cast<sockaddr*>(&local));
            if (!addr.is_unspecified()) out = addr;
        }
        ::close(fd);
        return out;
    }
};

}  // namespace

std::unique_ptr<NetInterfaces> make_system_net_interfaces() { return std::make_unique<LinuxNetInterfaces>(); }

}  // namespace mirovane
