/*
 * Picks the computer's LAN address by filtering interfaces on private range, link flags and
 * adapter name, then preferring the route's source address when it survives that filter.
 * LanIp::get caches the choice; lan_ip shares one cache across the process.
 */
#include "server/lan_ip.h"
#include "platform/linux/net_interfaces_linux.h"

#include <algorithm>
#include <array>
#include <memory>

namespace mirovane {
namespace {

bool is_private(Ipv4 a) {
    auto o = a.octets;
    return o[0] == 10 || (o[0] == 172 && o[1] >= 16 && o[1] <= 31) || (o[0] == 192 && o[1] == 168);
}

// The first fourteen come from desktop adapter names; the rest are the Linux names of
// VPN links, container and VM bridges, which would otherwise pass as LAN adapters.
constexpr std::array<std::string_view, 24> kExcludedPrefixes = {
    "utun", "tun", "tap", "bridge", "vmnet", "vboxnet", "docker", "veth", "awdl", "llw", "anpi", "ppp",
    "ipsec", "feth", "wg", "virbr", "br-", "lxcbr", "lxdbr", "cni", "flannel", "podman", "zt", "vnet"};

constexpr std::array<std::string_view, 12> kExcludedWords = {
    "vethernet", "wsl", "hyper-v", "virtualbox", "vmware", "docker",
    "tailscale", "zerotier", "wireguard", "nordlynx", "vpn", "loopback"};

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

}  // namespace

bool is_lan_interface(std::string_view name, Ipv4 address) {
    if (!is_private(address)) return false;
    std::string lower = ascii_lower(name);
    for (auto prefix : kExcludedPrefixes)
        if (lower.starts_with(prefix)) return false;
    for (auto word : kExcludedWords)
        if (lower.find(word) != std::string::npos) return false;
    return true;
}

bool is_lan_candidate(const NetInterface& entry) {
    return entry.up && entry.running && !entry.loopback && !entry.point_to_point &&
           is_lan_interface(entry.name, entry.address);
}

std::optional<Ipv4> choose_lan_ip(std::optional<Ipv4> route, const std::vector<NetInterface>& interfaces) {
    std::vector<Ipv4> candidates;
    for (const auto& entry : interfaces)
        if (is_lan_candidate(entry)) candidates.push_back(entry.address);
    if (route && std::find(candidates.begin(), candidates.end(), *route) != candidates.end()) return route;
    if (!candidates.empty()) return candidates.front();
    if (route && is_private(*route)) return route;
    return std::nullopt;
}

std::string LanIp::get() {
    auto start = clock_();
    std::lock_guard lock(mutex_);
    // An answer stamped after this call began was computed while this call waited.
    if (!at_ || (start - *at_ >= kLanIpTtl && *at_ <= start)) {
        auto route = net_.route_source(Ipv4{{192, 0, 2, 1}}, 9);
        answer_ = choose_lan_ip(route, net_.ipv4_interfaces());
        at_ = start;
    }
    return answer_ ? answer_->to_string() : "127.0.0.1";
}

std::string lan_ip() {
    // Declared before the cache, so it is built first and destroyed after the cache that holds a
    // reference to it.
    static std::unique_ptr<NetInterfaces> net = make_system_net_interfaces();
    static LanIp cache(*net);
    return cache.get();
}

}  // namespace mirovane
