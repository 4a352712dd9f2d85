// A peer outside the local ranges, for real: two network namespaces made by the test,
// joined by a veth pair, the client side on 203.0.113.2 (TEST-NET-3). Needs root.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "child_process.h"
#include "support/environment.h"
#include "support/poll.h"
#include "support/read_file.h"

namespace mirovane {
namespace {

using namespace test;

// Returns std::system's status, where 0 means success. The command is plain concatenation, so
// every name passed in is built only from fixed text and the pid.
int sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

class TwoNamespaces : public ::testing::Test {
protected:
    // Names carry the pid so concurrent runs cannot collide. The && chain stops at the first
    // failing step.
    void SetUp() override {
        if (::geteuid() != 0) SKIP_OR_FAIL_ON_CI("needs root for network namespaces");
        auto id = std::to_string(::getpid());
        server_ns_ = "mvn-srv-" + id;
        client_ns_ = "mvn-cli-" + id;
        // Short prefixes keep the veth names inside Linux's 15-character interface-name limit for
        // any pid of up to twelve digits.
        std::string veth_s = "mvs" + id, veth_c = "mvc" + id;
        if (sh("ip netns add " + server_ns_) != 0) SKIP_OR_FAIL_ON_CI("cannot create network namespaces");
        // Set as soon as the server namespace exists, so TearDown removes it even if a later step
        // fails.
        made_ = true;
        bool ok = sh("ip netns add " + client_ns_) == 0 &&
                  sh("ip link add " + veth_s + " netns " + server_ns_ + " type veth peer name " + veth_c + " netns " +
                     client_ns_) == 0 &&
                  sh("ip -n " + server_ns_ + " addr add 203.0.113.1/24 dev " + veth_s) == 0 &&
                  sh("ip -n " + client_ns_ + " addr add 203.0.113.2/24 dev " + veth_c) == 0 &&
                  sh("ip -n " + server_ns_ + " link set " + veth_s + " up") == 0 &&
                  sh("ip -n " + client_ns_ + " link set " + veth_c + " up") == 0 &&
                  sh("ip -n " + server_ns_ + " link set lo up") == 0;
        if (!ok) SKIP_OR_FAIL_ON_CI("cannot set up the veth pair");
    }
    void TearDown() override {
        if (!made_) return;
        sh("ip netns del " + server_ns_);  // takes the veth pair with it
        // Runs even if the client namespace was never made. sh's failure status is ignored here.
        sh("ip netns del " + client_ns_);
    }

    std::string server_ns_, client_ns_;
    bool made_ = false;
};

const std::string kHelper = MIROVANE_BINARY_DIR "/tests/server/ws_test_server";

TEST_F(TwoNamespaces, NonLocalPeerIsRefusedAndLogged) {
    // The refusal and its log line are expected whether wifi is on or off.
    for (bool wifi : {true, false}) {
        SCOPED_TRACE(wifi ? "wifi on" : "wifi off");
        const std::string err_path = ::testing::TempDir() + "ws_nonlocal_server." + std::to_string(::getpid()) + ".err";
        std::vector<std::string> argv = {"ip", "netns", "exec", server_ns_, kHelper};
        if (!wifi) argv.push_back("--wifi-off");
        ChildProcess server(argv, err_path);
        auto port_line = server.read_line();
        ASSERT_TRUE(port_line && port_line->starts_with("port ")) << read_file(err_path);
        std::string port = port_line->substr(5);

        // The client prints "closed" when the server ends the connection without answering its
        // upgrade request.
        ChildProcess client({"ip", "netns", "exec", client_ns_, kHelper, "--client", "203.0.113.1", port},
                            ::testing::TempDir() + "ws_nonlocal_client." + std::to_string(::getpid()) + ".err");
        EXPECT_EQ(client.read_line(), "closed");
        EXPECT_EQ(client.wait(), 0);

        // The server is stopped before its stderr file is compared.
        server.stop();
        // Exact equality: the file must hold this one line and nothing else.
        EXPECT_EQ(read_file(err_path), "refused connection from non-local address 203.0.113.2\n");
    }
}

TEST_F(TwoNamespaces, NonLocalPeerThatResetsBeforeAcceptIsStillLogged) {
    const std::string id = std::to_string(::getpid());
    const std::string err_path = ::testing::TempDir() + "ws_reset_server." + id + ".err";
    const std::string go = ::testing::TempDir() + "ws_reset_go." + id;
    // A stale go file from an earlier run would let the server accept before the reset.
    std::remove(go.c_str());
    ChildProcess server({"ip", "netns", "exec", server_ns_, kHelper, "--accept-when", go}, err_path);
    auto port_line = server.read_line();
    ASSERT_TRUE(port_line && port_line->starts_with("port ")) << read_file(err_path);

    // The reset happens while the connection still sits unaccepted in the listen queue. The server
    // must still log the refused peer once it accepts.
    ChildProcess client({"ip", "netns", "exec", client_ns_, kHelper, "--reset", "203.0.113.1", port_line->substr(5)},
                        ::testing::TempDir() + "ws_reset_client." + id + ".err");
    EXPECT_EQ(client.read_line(), "reset");
    EXPECT_EQ(client.wait(), 0);
    std::ofstream(go).put('\n');  // the server starts accepting only now

    const std::string line = "refused connection from non-local address 203.0.113.2\n";
    // The poll's result is ignored. The EXPECT after stop makes the final check.
    test::poll_until([&] { return read_file(err_path) == line; }, std::chrono::seconds(10));
    server.stop();
    std::remove(go.c_str());
    EXPECT_EQ(read_file(err_path), line);
}

TEST_F(TwoNamespaces, LocalPeerInTheSameSetupIsServed) {
    // Control: the same client from a private address gets the handshake answer.
    ASSERT_EQ(sh("ip -n " + server_ns_ + " addr add 192.168.77.1/24 dev mvs" + std::to_string(::getpid())), 0);
    ASSERT_EQ(sh("ip -n " + client_ns_ + " addr add 192.168.77.2/24 dev mvc" + std::to_string(::getpid())), 0);
    const std::string err_path = ::testing::TempDir() + "ws_local_server." + std::to_string(::getpid()) + ".err";
    ChildProcess server({"ip", "netns", "exec", server_ns_, kHelper}, err_path);
    auto port_line = server.read_line();
    ASSERT_TRUE(port_line && port_line->starts_with("port ")) << read_file(err_path);

    ChildProcess client({"ip", "netns", "exec", client_ns_, kHelper, "--client", "192.168.77.1", port_line->substr(5)},
                        ::testing::TempDir() + "ws_local_client." + std::to_string(::getpid()) + ".err");
    EXPECT_EQ(client.read_line(), "open");
    server.stop();
    // A private peer leaves no log line at all.
    EXPECT_EQ(read_file(err_path), "");
}

}  // namespace
}  // namespace mirovane
