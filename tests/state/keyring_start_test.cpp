// The helper executable starting against a real gnome-keyring as people have it: a fresh
// account without a default keyring, a locked keyring with no display for its prompt, and
// a prompt that nobody answers.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <iostream>

#include "e2e/host_process.h"
#include "state/keyring_session.h"
#include "support/environment.h"
#include "support/poll.h"
#include "support/read_file.h"
#include "support/run_tool.h"
#include "support/xvfb.h"

namespace mirovane {
namespace {

using namespace std::chrono_literals;
using e2e::HostOptions;
using e2e::HostProcess;
using test::KeyringSession;
using test::read_file;

// The helper as a user starts it, in the keyring session's environment; `env` as in
// HostOptions ("DISPLAY" alone: no display).
std::unique_ptr<HostProcess> start_helper(const KeyringSession& keyring, std::vector<std::string> env = {}) {
    HostOptions options;
    options.exe = std::string(MIROVANE_BINARY_DIR) + "/mirovane-helper";
    options.capture_stderr = true;
    options.env = std::move(env);
    return std::make_unique<HostProcess>(keyring.root(), 0, options);
}

// Standard error is read on its own pipe, behind standard output and the exit.
bool says(HostProcess& helper, const std::string& line) {
    return test::poll_until([&] { return helper.stderr_text().find(line) != std::string::npos; }, 5s);
}

bool is_ready(const nlohmann::json& line) { return line.is_object() && line.value("event", "") == "ready"; }

// The keyring's unlock prompt is on the screen.
bool prompt_shown() {
    auto found = test::run_tool({"xdotool", "search", "--onlyvisible", "--class", "gcr-prompter"});
    return found && found->exit_code == 0 && !found->out.empty();
}

// The keyring could ask for a new keyring's password on its display, where nobody answers;
// the helper, started without a display of its own, never asks it to.
TEST(KeyringStart, WithoutADefaultKeyringTheHelperStartsWithTheKeyFileAndItsLine) {
    auto xvfb = test::Xvfb::start();
    if (!xvfb) SKIP_OR_FAIL_ON_CI("no Xvfb");
    auto keyring = KeyringSession::start(KeyringSession::Keyring::None, xvfb->display());
    if (!keyring) SKIP_OR_FAIL_ON_CI("no dbus-daemon or gnome-keyring-daemon");
    const std::string keyrings = keyring->tool("keyrings");
    auto helper = start_helper(*keyring, {"DISPLAY"});
    // A start that waited on the keyring would never get here.
    ASSERT_TRUE(helper->wait_for(is_ready, 10s)) << helper->stderr_text();
    const auto key_file = keyring->data_dir() / "identity.key";
    EXPECT_TRUE(says(*helper, "OS key store unavailable, keeping the key in " + key_file.string() + "\n"))
        << helper->stderr_text();
    EXPECT_EQ(std::filesystem::file_size(key_file), 32u);
    EXPECT_EQ(keyring->tool("keyrings"), keyrings);  // no keyring was made
    helper->send_line("quit");
    EXPECT_EQ(helper->stop(SIGTERM, 10s), 0);
}

TEST(KeyringStart, ALockedKeyWithoutADisplayEndsTheStartWithALineAndKeepsTheKey) {
    auto keyring = KeyringSession::start(KeyringSession::Keyring::Unlocked);
    if (!keyring) SKIP_OR_FAIL_ON_CI("no dbus-daemon or gnome-keyring-daemon");
    ASSERT_EQ(keyring->tool("load", keyring->data_dir().string()), "same=1 file=0");
    ASSERT_EQ(keyring->tool("lock"), "locked");
    const std::string stored = read_file(keyring->keyring_file());
    ASSERT_FALSE(stored.empty());

    auto helper = start_helper(*keyring);
    EXPECT_FALSE(helper->wait_for(is_ready, 20s));  // the output ends without a ready line
    EXPECT_EQ(helper->stop(SIGTERM, 10s), 1);
    EXPECT_TRUE(says(*helper, "\nThe keyring that holds the helper's key is locked, and without a display it cannot "
                              "ask for its password. Unlock it and start the helper again.\n"))
        << helper->stderr_text();
    EXPECT_EQ(helper->stderr_text().find("OS key store unavailable"), std::string::npos) << helper->stderr_text();
    EXPECT_EQ(read_file(keyring->keyring_file()), stored);
    EXPECT_EQ(keyring->tool("read"), "locked");
    EXPECT_FALSE(std::filesystem::exists(keyring->data_dir() / "identity.key"));
}

// With a display the keyring shows its unlock prompt for the key it holds locked, and setup
// waits for the answer for as long as the user takes.
class KeyringPrompt : public ::testing::Test {
protected:
    void SetUp() override {
        xvfb_ = test::Xvfb::start();
        if (!xvfb_) SKIP_OR_FAIL_ON_CI("no Xvfb");
        keyring_ = KeyringSession::start(KeyringSession::Keyring::Unlocked, xvfb_->display());
        if (!keyring_) SKIP_OR_FAIL_ON_CI("no dbus-daemon or gnome-keyring-daemon");
        ASSERT_EQ(keyring_->tool("load", keyring_->data_dir().string()), "same=1 file=0");
        ASSERT_EQ(keyring_->tool("lock"), "locked");
        stored_ = read_file(keyring_->keyring_file());
        helper_ = start_helper(*keyring_);
        ASSERT_TRUE(test::poll_until(prompt_shown, 30s, 100ms)) << helper_->stderr_text();
    }

    std::unique_ptr<test::Xvfb> xvfb_;
    std::unique_ptr<KeyringSession> keyring_;
    std::string stored_;  // the keyring file as the prompt came up
    std::unique_ptr<HostProcess> helper_;
};

// A stop signal still ends the helper at once, through its usual exit.
TEST_F(KeyringPrompt, SigtermWhileItWaitsEndsTheHelperWithinASecond) {
    const auto sent = std::chrono::steady_clock::now();
    const int code = helper_->stop(SIGTERM, 1s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    std::cout << "the helper ended " << took.count() << " ms after SIGTERM\n";
    EXPECT_EQ(code, 0) << helper_->stderr_text();
    // Its prompt goes with it.
    EXPECT_TRUE(test::poll_until([] { return !prompt_shown(); }, 10s, 100ms));
    EXPECT_EQ(read_file(keyring_->keyring_file()), stored_);
    EXPECT_FALSE(std::filesystem::exists(keyring_->data_dir() / "identity.key"));
}

// The user types the keyring's password: the start goes on with the stored key, which
// nothing replaces.
TEST_F(KeyringPrompt, AnsweredItLetsTheStartGoOnWithTheStoredKey) {
    auto prompt = test::run_tool({"xdotool", "search", "--onlyvisible", "--class", "gcr-prompter"});
    ASSERT_TRUE(prompt);
    const std::string window = prompt->out.substr(0, prompt->out.find('\n'));
    ASSERT_TRUE(test::run_tool({"xdotool", "windowfocus", "--sync", window}));
    ASSERT_TRUE(test::run_tool({"xdotool", "type", "--delay", "20", KeyringSession::kPassword}));
    ASSERT_TRUE(test::run_tool({"xdotool", "key", "Return"}));
    // Setup has finished: with no tray host and no phone paired, the popover opens.
    EXPECT_TRUE(test::poll_until(
        [] {
            auto found = test::run_tool({"xdotool", "search", "--onlyvisible", "--name", "^Mirovane$"});
            return found && !found->out.empty();
        },
        30s, 100ms))
        << helper_->stderr_text();
    EXPECT_EQ(keyring_->tool("read"), "found");
    EXPECT_EQ(helper_->stderr_text().find("OS key store"), std::string::npos) << helper_->stderr_text();
    EXPECT_FALSE(std::filesystem::exists(keyring_->data_dir() / "identity.key"));
    EXPECT_EQ(helper_->stop(SIGTERM, 10s), 0);
}

}  // namespace
}  // namespace mirovane
