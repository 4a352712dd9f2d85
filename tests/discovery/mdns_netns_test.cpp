// The responder checked from outside: it runs in one network namespace and python-zeroconf
// or hand-made packets come from another, joined to it by a veth pair. Needs root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "server/child_process.h"
#include "support/environment.h"
#include "support/read_file.h"

namespace {

namespace fs = std::filesystem;
using mirovane::test::ChildProcess;
using mirovane::test::read_file;

int sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

const std::string kTool = MIROVANE_BINARY_DIR "/tests/discovery/mirovane_mdns_announce_tool";
const std::string kScripts = MIROVANE_SOURCE_DIR "/tests/discovery/";

class MdnsNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) SKIP_OR_FAIL_ON_CI("needs root to create network namespaces");
        if (sh("/usr/bin/python3 -c 'import zeroconf'") != 0) SKIP_OR_FAIL_ON_CI("python3-zeroconf missing");
        suffix_ = std::to_string(::getpid());
        a_ = "mvb-a-" + suffix_;
        b_ = "mvb-b-" + suffix_;
        va_ = "mva" + suffix_;
        vb_ = "mvb" + suffix_;
        if (sh("ip netns add " + a_) != 0) SKIP_OR_FAIL_ON_CI("ip netns is unavailable");
        made_ = true;
        if (sh("ip netns add " + b_) != 0 || sh("ip -n " + a_ + " link set lo up") != 0 ||
            sh("ip -n " + b_ + " link set lo up") != 0)
            SKIP_OR_FAIL_ON_CI("could not set up the namespaces");
        dir_ = fs::temp_directory_path() / ("mirovane-mdns-" + suffix_);
        fs::create_directories(dir_);
        commands_ = (dir_ / "commands").string();
        std::ofstream(commands_).flush();
    }
    void TearDown() override {
        announcer_.reset();
        if (made_) {
            sh("ip netns del " + a_);
            sh("ip netns del " + b_);
        }
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // The veth pair: 10.213.0.1/24 on the responder's side, 10.213.0.2/24 on the other.
    void link() {
        ASSERT_EQ(sh("ip link add " + va_ + " netns " + a_ + " type veth peer name " + vb_ + " netns " + b_), 0);
        ASSERT_EQ(sh("ip -n " + a_ + " addr add 10.213.0.1/24 dev " + va_), 0);
        ASSERT_EQ(sh("ip -n " + b_ + " addr add 10.213.0.2/24 dev " + vb_), 0);
        ASSERT_EQ(sh("ip -n " + a_ + " link set " + va_ + " up"), 0);
        ASSERT_EQ(sh("ip -n " + b_ + " link set " + vb_ + " up"), 0);
    }

    void start_announcer(const std::string& name, const std::string& ip) {
        announcer_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"ip", "netns", "exec", a_, kTool, name, ip, commands_},
            (dir_ / "announcer.err").string());
        auto ready = announcer_->read_line();
        ASSERT_EQ(ready, "ready") << read_file((dir_ / "announcer.err").string());
    }

    // Runs a script in the other namespace; its whole output, which must end in "OK".
    void run_script(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"ip", "netns", "exec", b_, "timeout", "40", "/usr/bin/python3"};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildProcess script(argv, (dir_ / "script.err").string());
        std::string out;
        while (auto line = script.read_line(std::chrono::seconds(30))) out += *line + "\n";
        EXPECT_EQ(script.wait(), 0) << out << read_file((dir_ / "script.err").string());
        EXPECT_TRUE(out.ends_with("OK\n")) << out << read_file((dir_ / "script.err").string());
    }

    std::string suffix_, a_, b_, va_, vb_, commands_;
    bool made_ = false;
    fs::path dir_;
    std::unique_ptr<ChildProcess> announcer_;
};

TEST_F(MdnsNamespaceTest, ZeroconfResolvesThenTheWithdrawalEmptiesItsCache) {
    link();
    start_announcer("Study PC", "10.213.0.1");
    run_script({kScripts + "check_mdns.py", "10.213.0.2", "Study PC", "Study-PC-mirovane.local.", "10.213.0.1",
                commands_, "withdraw"});
}

TEST_F(MdnsNamespaceTest, LateInterfaceIsAnnouncedOnAndTheExitEmptiesTheCache) {
    // Started before any network, as at a login before Wi-Fi connects: the start-up address
    // fell back to loopback, and the link that comes later hears its own address.
    start_announcer("Study PC", "127.0.0.1");
    link();
    run_script({kScripts + "check_mdns.py", "10.213.0.2", "Study PC", "Study-PC-mirovane.local.", "10.213.0.1",
                commands_, "quit"});
    EXPECT_EQ(announcer_->wait(), 0);
}

TEST_F(MdnsNamespaceTest, AnswersOnLinkOnlyOnceASecondAndNoLargerForCraftedQueries) {
    link();
    // The other side also holds an address off the responder's subnet, and the responder's
    // side has a default route through it, as a machine reachable from outside would.
    ASSERT_EQ(sh("ip -n " + b_ + " addr add 203.0.113.2/24 dev " + vb_), 0);
    ASSERT_EQ(sh("ip -n " + a_ + " route add default via 10.213.0.2"), 0);
    start_announcer("Study PC", "10.213.0.1");
    run_script({kScripts + "probe_mdns.py", vb_, "10.213.0.2", "203.0.113.2", "10.213.0.1", commands_});
}

}  // namespace
