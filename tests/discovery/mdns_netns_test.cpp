// The announcement checked by an independent client: python-zeroconf browses and resolves
// the service from another network namespace, joined to the responder's by a veth pair.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

class MdnsNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to create network namespaces";
        if (sh("ip netns list >/dev/null 2>&1") != 0) GTEST_SKIP() << "ip netns is unavailable";
        if (sh("/usr/bin/python3 -c 'import zeroconf' 2>/dev/null") != 0) GTEST_SKIP() << "python3-zeroconf missing";
        suffix_ = std::to_string(::getpid());
        a_ = "mvb-a-" + suffix_;
        b_ = "mvb-b-" + suffix_;
        const std::string va = "mva" + suffix_, vb = "mvb" + suffix_;
        created_ = sh("ip netns add " + a_) == 0 && sh("ip netns add " + b_) == 0 &&
                   sh("ip link add " + va + " netns " + a_ + " type veth peer name " + vb + " netns " + b_) == 0 &&
                   sh("ip -n " + a_ + " addr add 10.213.0.1/24 dev " + va) == 0 &&
                   sh("ip -n " + b_ + " addr add 10.213.0.2/24 dev " + vb) == 0 &&
                   sh("ip -n " + a_ + " link set " + va + " up") == 0 && sh("ip -n " + b_ + " link set " + vb + " up") == 0 &&
                   sh("ip -n " + a_ + " link set lo up") == 0 && sh("ip -n " + b_ + " link set lo up") == 0;
        if (!created_) GTEST_SKIP() << "could not create the namespaces and veth pair";
        dir_ = fs::temp_directory_path() / ("mirovane-mdns-" + suffix_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        sh("ip netns del " + a_ + " 2>/dev/null");
        sh("ip netns del " + b_ + " 2>/dev/null");
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    std::string suffix_, a_, b_;
    bool created_ = false;
    fs::path dir_;
};

TEST_F(MdnsNamespaceTest, ZeroconfBrowsesResolvesAndSeesWithdrawal) {
    const std::string tool = std::string(MIROVANE_BINARY_DIR) + "/tests/discovery/mirovane_mdns_announce_tool";
    const std::string script = std::string(MIROVANE_SOURCE_DIR) + "/tests/discovery/check_mdns.py";
    const fs::path go = dir_ / "go";
    // The announcer withdraws once the client has resolved (the go file appears); every
    // wait is bounded.
    const std::string announcer =
        "( for i in $(seq 1 300); do [ -e " + go.string() + " ] && break; sleep 0.05; done; echo withdraw; sleep 2 ) | "
        "timeout 30 ip netns exec " + a_ + " " + tool + " 'Study PC' 10.213.0.1 > " + (dir_ / "announcer.log").string() +
        " 2>&1 &";
    ASSERT_EQ(sh(announcer), 0);
    const std::string client = "timeout 40 ip netns exec " + b_ + " /usr/bin/python3 " + script +
                               " 10.213.0.2 'Study PC' Study-PC-mirovane.local. 10.213.0.1 " + go.string() + " > " +
                               (dir_ / "client.log").string() + " 2>&1";
    int rc = sh(client);
    std::string log;
    if (FILE* f = std::fopen((dir_ / "client.log").c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) log.append(buf, n);
        std::fclose(f);
    }
    EXPECT_EQ(rc, 0) << log;
    EXPECT_NE(log.find("RESOLVED"), std::string::npos) << log;
    EXPECT_NE(log.find("OK"), std::string::npos) << log;
}

}  // namespace
