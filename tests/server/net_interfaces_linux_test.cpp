// The Linux interface backend and lan_ip on real kernel data: a network namespace made by
// the test with veth links named like a LAN card and a container bridge, and a tun link
// named like a VPN that carries the better default route. Needs root.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "child_process.h"
#include "support/environment.h"

namespace mirovane {
namespace {

using namespace test;

int sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

class InterfaceNamespace : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) SKIP_OR_FAIL_ON_CI("needs root for network namespaces");
        ns_ = "mvn-if-" + std::to_string(::getpid());
        if (sh("ip netns add " + ns_) != 0) SKIP_OR_FAIL_ON_CI("cannot create network namespaces");
        made_ = true;
        ASSERT_EQ(ip("link set lo up"), 0);
        // A skip from a helper would not end the test that called it: ask for tun here.
        if (ip("tuntap add dev mvprobe mode tun") != 0) SKIP_OR_FAIL_ON_CI("no tun support");
        ASSERT_EQ(ip("link del mvprobe"), 0);
    }
    void TearDown() override {
        if (made_) sh("ip netns del " + ns_);
    }

    int ip(const std::string& args) { return sh("ip -n " + ns_ + " " + args); }

    void add_veth(const std::string& name, const std::string& cidr) {
        ASSERT_EQ(ip("link add " + name + " type veth peer name " + name + "p"), 0);
        ASSERT_EQ(ip("addr add " + cidr + " dev " + name), 0);
        ASSERT_EQ(ip("link set " + name + "p up"), 0);
        ASSERT_EQ(ip("link set " + name + " up"), 0);
    }
    void add_tun(const std::string& name, const std::string& cidr) {
        ASSERT_EQ(ip("tuntap add dev " + name + " mode tun"), 0);
        ASSERT_EQ(ip("addr add " + cidr + " dev " + name), 0);
        ASSERT_EQ(ip("link set " + name + " up"), 0);
    }

    std::string listing() {
        const std::string exe = MIROVANE_BINARY_DIR "/tests/server/ws_test_server";
        ChildProcess child({"ip", "netns", "exec", ns_, exe, "--interfaces"}, ::testing::TempDir() + "if." + std::to_string(::getpid()) + ".err");
        std::string out;
        while (auto line = child.read_line()) out += *line + "\n";
        child.wait();
        return out;
    }

    std::string ns_;
    bool made_ = false;
};

TEST_F(InterfaceNamespace, FlagsRoutesAndTheChosenAddress) {
    add_veth("eth0", "192.168.50.2/24");
    add_veth("docker0", "172.17.0.1/16");
    add_tun("wg0", "10.8.0.2/24");
    ASSERT_EQ(ip("route add default via 192.168.50.1 dev eth0 metric 100"), 0);
    ASSERT_EQ(ip("route add default dev wg0 metric 50"), 0);

    EXPECT_EQ(listing(),
              "lo 127.0.0.1/8 up running loopback virtual\n"
              "eth0 192.168.50.2/24 up running virtual default metric 100\n"
              "docker0 172.17.0.1/16 up running virtual\n"
              "wg0 10.8.0.2/24 up p2p virtual default metric 50\n"
              "lan_ip 192.168.50.2\n");
}

TEST_F(InterfaceNamespace, AnyRouteToZeroCountsAsDefaultWhateverItsMask) {
    // A VPN client's two half routes: 0.0.0.0/1 counts, 128.0.0.0/1 alone would not.
    add_veth("eth0", "192.168.50.2/24");
    add_veth("eth1", "192.168.60.2/24");
    add_tun("tun0", "10.9.0.2/24");
    ASSERT_EQ(ip("route add 0.0.0.0/1 dev tun0 metric 7"), 0);
    ASSERT_EQ(ip("route add 128.0.0.0/1 dev eth1"), 0);
    auto out = listing();
    EXPECT_NE(out.find("tun0 10.9.0.2/24 up p2p virtual default metric 7\n"), std::string::npos) << out;
    EXPECT_NE(out.find("eth0 192.168.50.2/24 up running virtual\n"), std::string::npos) << out;
    EXPECT_NE(out.find("eth1 192.168.60.2/24 up running virtual\n"), std::string::npos) << out;
}

TEST_F(InterfaceNamespace, OnlyExcludedLinksGiveLoopbackText) {
    add_veth("docker0", "172.17.0.1/16");
    add_tun("wg0", "10.8.0.2/24");
    auto out = listing();
    EXPECT_NE(out.find("docker0 172.17.0.1/16 up running virtual\n"), std::string::npos) << out;
    EXPECT_NE(out.find("lan_ip 127.0.0.1\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace mirovane
