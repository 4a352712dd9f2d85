/*
 * Tests how the server picks the address it reports as its LAN address. is_lan_interface judges an
 * interface name together with an address, and choose_lan_ip picks from an optional route address
 * and an interface list. LanIp caches the chosen address as text, using an injected clock and a
 * FakeNetInterfaces that counts its queries. parse_ipv4 is checked for strict dotted decimal.
 */
#include "server/lan_ip.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_net_interfaces.h"

namespace mirovane {
namespace {

// value() throws on text that does not parse, so a mistyped test address fails the test.
Ipv4 ip(const char* text) { return parse_ipv4(text).value(); }

NetInterface lan(const char* name, const char* address) {
    NetInterface i;
    i.name = name;
    i.address = ip(address);
    // Every helper interface is an up and running /24, so each case only changes what it needs to.
    i.prefix_len = 24;
    i.up = i.running = true;
    return i;
}

NetInterface tunnel(const char* name, const char* address) {
    auto i = lan(name, address);
    // Keeps lan's fields and adds the point-to-point and virtual flags.
    i.point_to_point = true;
    i.is_virtual = true;
    return i;
}

TEST(IsLanInterface, NamesAndRanges) {
    struct Case {
        const char* name;
        const char* address;
        bool expected;
    };
    // Private ranges pass under LAN-like names, and "br0" passes too. Shared, loopback and
    // link-local addresses fail even on a LAN name, and private addresses fail under VPN, virtual
    // machine, container, bridge and loopback names.
    const Case cases[] = {
        {"Wi-Fi", "192.168.1.20", true},
        {"Ethernet 2", "10.0.0.7", true},
        {"eth0", "172.16.4.4", true},
        {"br0", "192.168.1.5", true},  // often the real LAN: only "br-" is excluded
        {"Wi-Fi", "100.64.3.7", false},
        {"eth0", "127.0.0.1", false},
        {"eth0", "169.254.1.1", false},
        {"TAP-Windows Adapter V9", "10.8.0.6", false},
        {"VMware Network Adapter VMnet8", "192.168.56.1", false},
        {"vEthernet (WSL)", "172.20.16.1", false},
        {"WireGuard Tunnel", "10.8.0.2", false},
        {"Docker Desktop", "10.0.0.5", false},
        {"docker0", "172.17.0.1", false},
        {"veth1a2b", "172.17.0.3", false},
        {"wg0", "10.8.0.2", false},
        {"virbr0", "192.168.122.1", false},
        {"br-3f2a9c", "172.18.0.1", false},
        {"lxcbr0", "10.0.3.1", false},
        {"tailscale0", "10.64.0.1", false},
        {"LOOPBACK", "10.0.0.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.address);
        EXPECT_EQ(is_lan_interface(c.name, ip(c.address)), c.expected);
    }
}

TEST(ChooseLanIp, InterfaceSets) {
    auto down = lan("eth1", "192.168.7.7");
    down.up = false;
    auto loop = lan("lo", "127.0.0.1");
    loop.loopback = true;
    auto no_carrier = lan("eth2", "192.168.9.9");
    no_carrier.running = false;
    // Its name would pass, so only its tunnel flags can exclude it.
    auto wg_plain_name = tunnel("office", "10.8.0.2");  // a tunnel named like a LAN adapter

    struct Case {
        const char* name;
        std::optional<Ipv4> route;
        std::vector<NetInterface> interfaces;
        std::optional<Ipv4> expected;
    };
    // The route address wins when its interface qualifies, or when it is private even on an
    // excluded adapter. A tunnel route falls back to a LAN interface. Without a route, the first
    // qualifying interface in list order wins, and with no candidate the result is nullopt.
    const Case cases[] = {
        {"wifi carries the default route", ip("192.168.1.20"), {loop, lan("wlan0", "192.168.1.20")}, ip("192.168.1.20")},
        {"route through a VPN is skipped", ip("10.8.0.2"), {tunnel("wg0", "10.8.0.2"), lan("wlan0", "192.168.1.20")},
         ip("192.168.1.20")},
        {"tunnel flag excludes whatever the name", ip("10.8.0.2"), {wg_plain_name, lan("wlan0", "192.168.1.20")},
         ip("192.168.1.20")},
        {"only a virtual switch and no route", std::nullopt, {lan("vEthernet (WSL)", "172.20.16.1")}, std::nullopt},
        {"private route address on an excluded adapter", ip("10.0.0.5"), {lan("Docker Desktop", "10.0.0.5")},
         ip("10.0.0.5")},
        {"public route address and no candidate", ip("100.64.3.7"), {lan("wwan0", "100.64.3.7")}, std::nullopt},
        {"two adapters, route through the second", ip("10.0.0.7"),
         {lan("eth0", "192.168.0.10"), lan("wlan0", "10.0.0.7")}, ip("10.0.0.7")},
        {"two adapters, no route: first listed", std::nullopt,
         {lan("eth0", "192.168.0.10"), lan("wlan0", "10.0.0.7")}, ip("192.168.0.10")},
        {"container bridges before the LAN", std::nullopt,
         {lan("docker0", "172.17.0.1"), lan("br-9a8b", "172.18.0.1"), lan("virbr0", "192.168.122.1"),
          lan("enp3s0", "192.168.1.50")},
         ip("192.168.1.50")},
        {"down and carrier-less links are skipped", std::nullopt, {down, no_carrier, lan("eth0", "10.1.1.1")},
         ip("10.1.1.1")},
        {"only loopback", std::nullopt, {loop}, std::nullopt},
        {"nothing at all", std::nullopt, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(choose_lan_ip(c.route, c.interfaces), c.expected);
    }
}

struct FakeClock {
    // Starts at steady_clock's epoch; tests move it by hand.
    std::chrono::steady_clock::time_point now{};
    LanIp::Clock fn() {
        return [this] { return now; };
    }
};

TEST(LanIpCache, ReusesAnswerForTenSecondsThenRecomputes) {
    FakeNetInterfaces net({lan("wlan0", "192.168.1.20")}, ip("192.168.1.20"));
    FakeClock clock;
    LanIp cache(net, clock.fn());

    // Trace: computed at t=0; at 3 s the old answer is still returned although the interfaces
    // changed; at 10 s it is recomputed, so there are two interface queries.
    EXPECT_EQ(cache.get(), "192.168.1.20");
    net.set({lan("eth0", "10.0.0.7")}, ip("10.0.0.7"));
    clock.now += std::chrono::seconds(3);
    EXPECT_EQ(cache.get(), "192.168.1.20");
    clock.now += std::chrono::seconds(7);  // 10 s after the stored computation began
    EXPECT_EQ(cache.get(), "10.0.0.7");
    EXPECT_EQ(net.interface_queries(), 2);
}

TEST(LanIpCache, NoAddressIsLoopbackTextAndIsCachedToo) {
    FakeNetInterfaces net({}, std::nullopt);
    FakeClock clock;
    LanIp cache(net, clock.fn());
    EXPECT_EQ(cache.get(), "127.0.0.1");
    EXPECT_EQ(cache.get(), "127.0.0.1");
    EXPECT_EQ(net.route_queries(), 1);
}

TEST(LanIpCache, AnswerComputedAfterTheCallBeganIsReused) {
    FakeNetInterfaces net({lan("wlan0", "192.168.1.20")}, std::nullopt);
    FakeClock clock;
    clock.now += std::chrono::seconds(100);
    LanIp cache(net, clock.fn());
    EXPECT_EQ(cache.get(), "192.168.1.20");
    // Moving the clock back 50 s puts the caller before the stored computation, and the stored
    // answer is still reused with one query.
    clock.now -= std::chrono::seconds(50);  // a caller whose start predates the stored answer
    EXPECT_EQ(cache.get(), "192.168.1.20");
    EXPECT_EQ(net.interface_queries(), 1);
}

TEST(ParseIpv4, StrictDottedDecimal) {
    EXPECT_EQ(parse_ipv4("192.168.0.1"), (Ipv4{{192, 168, 0, 1}}));
    // Rejects empty text, three or five parts, 256, a trailing space, letters, an empty part and
    // the padded "0001".
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4 ", "a.b.c.d", "1..2.3", "0001.2.3.4"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_ipv4(bad));
    }
}

}  // namespace
}  // namespace mirovane
