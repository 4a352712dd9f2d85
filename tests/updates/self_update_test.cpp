// The whole road of an update, from outside: a copy of the helper finds a release on a
// loopback HTTPS site, refuses a tampered package, then installs one signed by minisign
// over itself and comes back as the new program, answering on the same port.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>

#include "e2e/host_process.h"
#include "https_test_server.h"
#include "run_checked.h"
#include "signing_tools.h"

namespace mirovane {
namespace {

using nlohmann::json;

// The sockets a process holds, as "socket:[inode]".
std::set<std::string> socket_inodes(int pid) {
    std::set<std::string> sockets;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(fd.path(), ec).string();
        if (!ec && target.starts_with("socket:")) sockets.insert(target);
    }
    return sockets;
}

bool is_ready(const json& line) { return line.is_object() && line.value("event", "") == "ready"; }

TEST(SelfUpdate, InstallsOverItsOwnExecutableAndRestarts) {
    const auto dir = std::filesystem::temp_directory_path() / ("self_update_test_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "bin");
    test::make_test_certificates(dir);
    test::HttpsTestServer server(dir);

    // The running copy, and the release: the same program with bytes of its own at the end.
    const auto exe = dir / "bin" / "mirovane-helper";
    // Without debug information, as a release ships.
    ASSERT_NO_THROW(
        test::run_checked({"objcopy", "--strip-debug", std::string(MIROVANE_BINARY_DIR) + "/mirovane-test-host", exe}));
    const std::string old_program = test::read_file(exe);
    const std::string release = old_program + "\nrelease 1.0.1\n";
    const auto release_file = dir / "mirovane-helper-1.0.1";
    test::write_file(release_file, release);
    const auto key = test::make_minisign_key(dir, "release");
    const json description =
        test::sign_release(key, release_file, "1.0.1", server.origin() + "/releases/mirovane-helper-1.0.1");
    server.set("/mirovane/updates/linux.json", {200, description.dump()});
    std::string tampered = release;
    tampered[tampered.size() - 3] = '2';
    server.set("/releases/mirovane-helper-1.0.1", {200, tampered});

    const auto port = e2e::free_loopback_port();
    e2e::HostProcess host(dir / "data", port,
                          {.args = {"--update-site", server.origin() + "/mirovane", "--update-pubkey",
                                    key.config_text, "--update-ca", (dir / "ca.pem").string(), "--update-resolve",
                                    server.resolve_entry()},
                           .exe = exe});
    ASSERT_TRUE(host.wait_for(is_ready));
    EXPECT_EQ(host.command("check_for_updates"), (json{{"tag", 1}, {"ok", true}}));
    EXPECT_EQ(host.command("status")["ok"]["update"],
              json::parse(R"({"version":"1.0.1","notes":"Faster pairing","installing":false})"));

    EXPECT_EQ(host.command("install_update")["err"], "The signature verification failed");
    EXPECT_EQ(test::read_file(exe), old_program);

    const auto sockets_before = socket_inodes(host.pid());
    ASSERT_FALSE(sockets_before.empty());
    server.set("/releases/mirovane-helper-1.0.1", {200, release});
    host.send_line(R"({"tag":"install","cmd":"install_update"})");
    // No answer comes: the process becomes the new program and starts again.
    ASSERT_TRUE(host.wait_for(is_ready, std::chrono::seconds(30)));
    EXPECT_EQ(test::read_file(exe), release);
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(host.pid()) + "/exe"), exe);
    const json status = host.command("status");
    EXPECT_EQ(status["ok"]["version"], "1.0.0");
    EXPECT_EQ(status["ok"]["update"], nullptr);
    // Nothing of the old program's sockets lives on in the new one; it serves the port.
    std::set<std::string> kept;
    std::ranges::set_intersection(sockets_before, socket_inodes(host.pid()), std::inserter(kept, kept.end()));
    EXPECT_TRUE(kept.empty()) << *kept.begin();
    EXPECT_NO_THROW(e2e::PhoneSocket phone(port));
    EXPECT_EQ(host.finish(), 0);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace mirovane
