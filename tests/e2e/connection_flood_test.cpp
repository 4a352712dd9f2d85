// A neighbour on the network opens thousands of TCP connections to the helper and never
// sends a byte, against a helper started with a desktop's usual open-files limit of 1,024:
// the paired phone still greets at once.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_process.h"
#include "paired_phone.h"
#include "replies.h"
#include "support/environment.h"
#include "support/phone_client.h"

namespace mirovane::e2e {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kSilent = 3000;
constexpr rlim_t kDesktopLimit = 1024;

// Plain TCP connections that never send: closed when the set goes.
class SilentPeers {
public:
    ~SilentPeers() {
        for (int fd : fds_) ::close(fd);
    }
    // One connection from `source` (a loopback address) to the port; false when it fails.
    bool open(const std::string& source, std::uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        fds_.push_back(fd);
        timeval limit{5, 0};  // a connect that finds the listen queue full waits at most this
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) return false;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        return ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    }

private:
    std::vector<int> fds_;
};

// "Max open files" of a process as /proc shows it: soft and hard.
std::pair<std::string, std::string> open_files_limit_of(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("Max open files")) continue;
        std::istringstream fields(line.substr(std::string("Max open files").size()));
        std::string soft, hard;
        fields >> soft >> hard;
        return {soft, hard};
    }
    return {};
}

// The greeting of a paired phone on a fresh connection: "" when "hello_ack" and the sealed
// "welcome" arrived, else what came instead.
std::string greet(std::uint16_t port, PhoneClient& phone) {
    try {
        PhoneSocket socket(port);
        socket.send(phone.hello());
        auto ack = socket.receive();
        if (tag_of(ack) != "hello_ack") return "first reply " + tag_of(ack);
        if (!phone.hello_ack(*ack).ok()) return "hello_ack from another key";
        auto welcome = socket.receive();
        if (!welcome) return "no welcome";
        auto inner = phone.open(*welcome);
        if (!inner.ok() || PhoneClient::tag_of(*inner) != "welcome") return "no welcome";
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

struct FloodCase {
    const char* name;
    int sources;  // the flood comes from 127.0.0.2 onwards, or from the phone's own 127.0.0.1 when 0
    bool hard_limit_too = false;  // the hard limit is 1,024 as well: nothing to raise
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class ConnectionFlood : public ::testing::TestWithParam<FloodCase> {
protected:
    void SetUp() override {
        // This process holds the flood's descriptors itself.
        getrlimit(RLIMIT_NOFILE, &own_);
        rlimit raised = own_;
        raised.rlim_cur = raised.rlim_max;
        if (raised.rlim_max < rlim_t(kSilent + 200) || setrlimit(RLIMIT_NOFILE, &raised) != 0)
            SKIP_OR_FAIL_ON_CI("the open-files hard limit (" + std::to_string(own_.rlim_max) +
                               ") is too low to hold the flood's connections");
        dir_ = fs::temp_directory_path() / ("mirovane_flood_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "data");
    }
    void TearDown() override {
        setrlimit(RLIMIT_NOFILE, &own_);
        fs::remove_all(dir_);
    }

    // The host starts with a desktop's soft limit and this process's (higher) hard one.
    // A hard limit of 1,024 is set on the host alone (this process could not raise its own
    // again); it applies whether or not the host has raised its soft limit by then.
    std::unique_ptr<HostProcess> start_host(std::uint16_t port, bool hard_limit_too) {
        rlimit desktop{kDesktopLimit, own_.rlim_max};
        rlimit mine{};
        getrlimit(RLIMIT_NOFILE, &mine);
        setrlimit(RLIMIT_NOFILE, &desktop);  // inherited by the child
        auto host = std::make_unique<HostProcess>(dir_ / "data", port, HostOptions{.capture_stderr = true});
        setrlimit(RLIMIT_NOFILE, &mine);
        const rlimit both{kDesktopLimit, kDesktopLimit};
        if (hard_limit_too) {
            EXPECT_EQ(prlimit(host->pid(), RLIMIT_NOFILE, &both, nullptr), 0) << std::strerror(errno);
        }
        return host;
    }

    rlimit own_{};
    fs::path dir_;
};

TEST_P(ConnectionFlood, PairedPhoneGreetsWhileThousandsOfSilentConnectionsAreOpen) {
    const FloodCase& c = GetParam();
    PhoneClient phone("Pixel");
    ASSERT_TRUE(pair_beforehand(dir_ / "data", phone));
    const std::uint16_t port = free_loopback_port();
    auto host = start_host(port, c.hard_limit_too);
    ASSERT_TRUE(host->wait_for([](const json& j) { return is_event(j, "ready"); }));

    // The helper raised its own limit as far as it may.
    const auto [soft, hard] = open_files_limit_of(host->pid());
    EXPECT_EQ(soft, hard) << host->stderr_text();
    EXPECT_EQ(hard, std::to_string(c.hard_limit_too ? kDesktopLimit : own_.rlim_max));

    SilentPeers flood;
    for (int i = 0; i < kSilent; ++i) {
        const std::string source = c.sources == 0 ? "127.0.0.1" : "127.0.0." + std::to_string(2 + i % c.sources);
        ASSERT_TRUE(flood.open(source, port)) << "connection " << i << ": " << std::strerror(errno);
    }

    const auto start = Clock::now();
    EXPECT_EQ(greet(port, phone), "");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    std::printf("greeted %lld ms after the flood of %d\n", static_cast<long long>(took.count()), kSilent);
    EXPECT_LT(took, std::chrono::seconds(2));
}

INSTANTIATE_TEST_SUITE_P(Sources, ConnectionFlood,
                         ::testing::Values(FloodCase{"from_the_phones_address", 0},
                                           FloodCase{"from_sixty_addresses", 60},
                                           FloodCase{"with_no_limit_to_raise", 60, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirovane::e2e
