// The whole road of an update, from outside: a copy of the helper finds a release on a
// loopback HTTPS site, refuses a tampered package, then installs one signed by minisign
// over itself and comes back as the new program, answering on the same port.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <set>

#include "e2e/host_process.h"
#include "https_test_server.h"
#include "run_checked.h"
#include "support/poll.h"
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

std::vector<std::string> listing(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

// A fresh folder with a bin/ for the running copy and the site's certificates.
std::filesystem::path fresh_folder(const std::string& name) {
    const auto dir = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "bin");
    test::make_test_certificates(dir);
    return dir;
}

// The host's arguments that send its update check to `server` (certificates in `dir`),
// trusting releases signed with `key`.
std::vector<std::string> update_args(const std::filesystem::path& dir, const test::HttpsTestServer& server,
                                     const test::MinisignKey& key) {
    return {"--update-site", server.origin() + "/mirovane", "--update-pubkey", key.config_text,
            "--update-ca",   (dir / "ca.pem").string(),     "--update-resolve", server.resolve_entry()};
}

bool key_store_waits(const json& line) { return line.is_object() && line.value("event", "") == "key store waits"; }

// A fresh folder whose bin/ holds the running copy, without debug information as a release
// ships, and a site of the test's own offering a working release 1.0.1 of it (the same
// program with bytes of its own at the end), signed.
struct OfferedRelease {
    explicit OfferedRelease(const std::string& name) : dir(fresh_folder(name)), server(dir) {
        test::run_checked({"objcopy", "--strip-debug", std::string(MIROVANE_BINARY_DIR) + "/mirovane-test-host", exe});
        release = test::read_file(exe) + "\nrelease 1.0.1\n";
        const auto release_file = dir / "mirovane-helper-1.0.1";
        test::write_file(release_file, release);
        key = test::make_minisign_key(dir, "release");
        server.set("/mirovane/updates/linux.json",
                   {200, test::sign_release(key, release_file, "1.0.1", server.origin() + "/releases/1.0.1").dump()});
        server.set("/releases/1.0.1", {200, release});
    }
    ~OfferedRelease() { std::filesystem::remove_all(dir); }

    // The host's arguments: the update check goes to this site, and the key store's unlock
    // prompt waits while `prompt` exists.
    std::vector<std::string> host_args() const {
        auto args = update_args(dir, server, key);
        args.insert(args.end(), {"--key-store-wait", prompt.string()});
        return args;
    }

    // Once the host and what became of it have ended: the release kept its place, and the
    // previous program never came back.
    void expect_release_stayed(e2e::HostProcess& host) const {
        EXPECT_TRUE(test::read_file(exe) == release) << "the previous program came back";
        EXPECT_EQ(listing(dir / "bin"), std::vector<std::string>{"mirovane-helper"});
        EXPECT_EQ(host.stderr_text().find("went back to the previous program"), std::string::npos)
            << host.stderr_text();
    }

    const std::filesystem::path dir;
    test::HttpsTestServer server;
    const std::filesystem::path exe = dir / "bin" / "mirovane-helper";
    const std::filesystem::path prompt = dir / "unlock-prompt";
    std::string release;
    test::MinisignKey key;
};

TEST(SelfUpdate, InstallsOverItsOwnExecutableAndRestarts) {
    const auto dir = fresh_folder("self_update_test");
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
    e2e::HostProcess host(dir / "data", port, {.args = update_args(dir, server, key), .exe = exe});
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
    // Having started, the new program kept itself: the previous one and the trial's
    // marker are gone.
    EXPECT_EQ(listing(dir / "bin"), std::vector<std::string>{"mirovane-helper"});
    EXPECT_EQ(host.finish(), 0);
    std::filesystem::remove_all(dir);
}

// Ends what became of the host once it was no longer our child: the program the watcher
// started in its place comes to this process (a subreaper) and ends with its input.
void reap_adopted(std::chrono::milliseconds limit) {
    const auto none_left = [] {
        pid_t ended = 0;
        while ((ended = ::waitpid(-1, nullptr, WNOHANG)) > 0) {
        }
        return ended < 0;
    };
    if (test::poll_until(none_left, limit)) return;
    ADD_FAILURE() << "a program the test started did not end";
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        for (int pid = 0; children >> pid;) ::kill(pid, SIGKILL);
    }
    test::poll_until(none_left, std::chrono::seconds(5));
}

TEST(SelfUpdate, AnUpdateThatDoesNotStartGivesWayToThePreviousProgram) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const struct {
        const char* name;
        const char* program;
        std::vector<std::string> args;
    } cases[] = {
        {"crashes at start", BROKEN_UPDATE_CRASHES, {}},
        {"never answers", BROKEN_UPDATE_HANGS, {"--update-trial-limit", "3000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = fresh_folder("self_update_rollback");
        test::HttpsTestServer server(dir);
        const auto exe = dir / "bin" / "mirovane-helper";
        std::filesystem::copy_file(std::string(MIROVANE_BINARY_DIR) + "/mirovane-test-host", exe);
        const std::string old_program = test::read_file(exe);
        const auto key = test::make_minisign_key(dir, "release");
        const json description =
            test::sign_release(key, c.program, "1.0.1", server.origin() + "/releases/mirovane-helper-1.0.1");
        server.set("/mirovane/updates/linux.json", {200, description.dump()});
        server.set("/releases/mirovane-helper-1.0.1", {200, test::read_file(c.program)});

        const auto port = e2e::free_loopback_port();
        std::vector<std::string> args = update_args(dir, server, key);
        args.insert(args.end(), c.args.begin(), c.args.end());
        e2e::HostProcess host(dir / "data", port, {.args = args, .capture_stderr = true, .exe = exe});
        ASSERT_TRUE(host.wait_for(is_ready));
        ASSERT_EQ(host.command("check_for_updates"), (json{{"tag", 1}, {"ok", true}}));
        host.send_line(R"({"tag":"install","cmd":"install_update"})");
        // The broken program takes the process's place, then the previous one comes back
        // in a process of its own and serves the port again.
        ASSERT_TRUE(host.wait_for(is_ready, std::chrono::seconds(30)));
        EXPECT_EQ(test::read_file(exe), old_program);
        EXPECT_EQ(listing(dir / "bin"), std::vector<std::string>{"mirovane-helper"});
        EXPECT_EQ(host.command("status")["ok"]["version"], "1.0.0");
        EXPECT_NO_THROW(e2e::PhoneSocket phone(port));
        EXPECT_TRUE(host.stderr_says("the update did not start: went back to the previous program"))
            << host.stderr_text();
        host.finish();
        reap_adopted(std::chrono::seconds(20));
        std::filesystem::remove_all(dir);
    }
}

// A working release on trial whose start waits on the user: the key store's unlock prompt
// (in the test host, a file the test holds). Time spent there does not count against the
// trial, and a stop signal meanwhile keeps the update: the user quit a program that works.
TEST(SelfUpdate, AnUpdateWaitingOnTheUserIsKeptWhateverItTakes) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    constexpr auto kLimit = std::chrono::milliseconds(4000);
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit while waiting" : "waits past the limit");
        const OfferedRelease offer("self_update_waits");
        const auto& prompt = offer.prompt;
        auto args = offer.host_args();
        args.insert(args.end(), {"--update-trial-limit", std::to_string(kLimit.count())});
        const auto port = e2e::free_loopback_port();
        e2e::HostProcess host(offer.dir / "data", port, {.args = args, .capture_stderr = true, .exe = offer.exe});
        ASSERT_TRUE(host.wait_for(is_ready));
        ASSERT_EQ(host.command("check_for_updates"), (json{{"tag", 1}, {"ok", true}}));
        test::write_file(prompt, "");
        host.send_line(R"({"tag":"install","cmd":"install_update"})");
        ASSERT_TRUE(host.wait_for(key_store_waits, std::chrono::seconds(30))) << host.stderr_text();
        if (quit) {
            EXPECT_EQ(host.stop(SIGTERM), 0);
            std::filesystem::remove(prompt);
        } else {
            // Past the limit, the previous program would have come back and waited again.
            EXPECT_FALSE(host.wait_for(key_store_waits, kLimit + std::chrono::seconds(1)));
            std::filesystem::remove(prompt);
            ASSERT_TRUE(host.wait_for(is_ready, std::chrono::seconds(30))) << host.stderr_text();
            EXPECT_NO_THROW(e2e::PhoneSocket phone(port));
            EXPECT_EQ(host.finish(), 0);
        }
        reap_adopted(std::chrono::seconds(20));
        offer.expect_release_stayed(host);
    }
}

// A working release that the user stops (two signals at once: the second ends it without
// waiting for its exit) stays, whether the stop comes while its start waits on the user
// or once it is ready: the previous program is not started again.
TEST(SelfUpdate, AnUpdateStoppedByTheUserStays) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const bool ready : {false, true}) {
        SCOPED_TRACE(ready ? "stopped once ready" : "stopped while its start waits on the user");
        const OfferedRelease offer("self_update_stopped");
        const auto& prompt = offer.prompt;
        e2e::HostProcess host(offer.dir / "data", e2e::free_loopback_port(),
                              {.args = offer.host_args(), .capture_stderr = true, .exe = offer.exe});
        ASSERT_TRUE(host.wait_for(is_ready));
        ASSERT_EQ(host.command("check_for_updates"), (json{{"tag", 1}, {"ok", true}}));
        if (!ready) test::write_file(prompt, "");
        host.send_line(R"({"tag":"install","cmd":"install_update"})");
        ASSERT_TRUE(host.wait_for(ready ? is_ready : key_store_waits,
                                  std::chrono::seconds(30)))
            << host.stderr_text();
        ::kill(host.pid(), SIGINT);
        EXPECT_NE(host.stop(SIGTERM), -1);
        std::filesystem::remove(prompt);
        reap_adopted(std::chrono::seconds(20));
        offer.expect_release_stayed(host);
    }
}

}  // namespace
}  // namespace mirovane
