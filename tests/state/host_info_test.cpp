#include "state/host_info.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/fake/fake_net_interfaces.h"
#include "support/environment.h"

namespace mirovane {
namespace {

// Builds an up, running interface; `ip` must parse, since the optional is dereferenced unchecked.
// The metric is set only together with a default route.
NetInterface iface(std::string name, const char* ip, bool default_route, std::uint32_t metric = 0) {
    NetInterface i;
    i.name = std::move(name);
    i.address = *parse_ipv4(ip);
    i.up = i.running = true;
    i.default_route = default_route;
    if (default_route) i.route_metric = metric;
    return i;
}

TEST(HostInfo, NameRules) {
    struct Case {
        const char* name;
        std::optional<std::string_view> raw;
        std::string expected;
    };
    const Case cases[] = {
        {"plain", "study-pc", "study-pc"},
        {"one suffix", "PC.local", "PC"},
        {"repeated suffix", "PC.local.local", "PC"},
        {"case-sensitive", "PC.LOCAL", "PC.LOCAL"},
        {"only suffix", ".local", ""},
        {"unreadable", std::nullopt, "Computer"},
        {"broken UTF-8", "Caf\xC3", "Caf\xEF\xBF\xBD"},
        {"valid UTF-8", "Caf\xC3\xA9", "Caf\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(host_display_name(c.raw), c.expected);
    }
}

TEST(HostInfo, AddressOfTheFirstInterfaceWithADefaultRoute) {
    struct Case {
        const char* name;
        std::vector<NetInterface> interfaces;
        std::string expected;
    };
    // In the third case wg0 wins with metric 500 over wlan0's 100, because it comes first in the
    // list.
    const Case cases[] = {
        {"no interfaces", {}, "127.0.0.1"},
        {"no default route", {iface("lo", "127.0.0.1", false), iface("eth0", "192.168.1.20", false)}, "127.0.0.1"},
        {"first listed wins over metric",
         {iface("eth0", "10.0.0.5", false), iface("wg0", "10.8.0.2", true, 500), iface("wlan0", "192.168.1.20", true, 100)},
         "10.8.0.2"},
        {"first address of that interface",
         {iface("eth0", "192.168.1.20", true), iface("eth0", "192.168.1.21", true)}, "192.168.1.20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeNetInterfaces net(c.interfaces, std::nullopt);
        HostInfo info = make_host_info("Study PC.local", net.ipv4_interfaces());
        EXPECT_EQ(info, (HostInfo{"Study PC", c.expected, 47821}));
    }
}

// The name the system reports, read in a child with a UTS namespace of its own; nullopt
// when such a namespace cannot be made (not root).
std::optional<std::string> host_info_name_with_host_name(const std::string& host_name) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    pid_t pid = ::fork();
    // Child: any failure to unshare or to set the name exits with 1, which the parent turns into
    // nullopt; `_exit` skips the test framework's exit handlers in the fork.
    if (pid == 0) {
        ::close(fds[0]);
        if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(host_name.data(), host_name.size()) != 0) ::_exit(1);
        FakeNetInterfaces net;
        std::string name = host_info(net).name;
        ssize_t n = ::write(fds[1], name.data(), name.size());
        ::_exit(n == ssize_t(name.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal or exiting non-zero gives nullopt, even if some output was read.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

TEST(HostInfo, ReadsHostNamesUpToTheSystemLimit) {
    if (::geteuid() != 0) SKIP_OR_FAIL_ON_CI("needs root for a UTS namespace");
    // 63 and 64 characters straddle the usual 64-byte Linux host-name limit.
    for (const std::string& name : {std::string("study-pc.local"), std::string(63, 'a'), std::string(64, 'b')}) {
        SCOPED_TRACE(name.size());
        auto read = host_info_name_with_host_name(name);
        ASSERT_TRUE(read) << "could not set the host name in a UTS namespace";
        // For example, "study-pc.local" loses its 6-character suffix and reads back as "study-pc".
        EXPECT_EQ(*read, name.ends_with(".local") ? name.substr(0, name.size() - 6) : name);
    }
}

}  // namespace
}  // namespace mirovane
