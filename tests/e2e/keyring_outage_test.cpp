// Paired phones across starts with a real gnome-keyring that cannot be reached: the helper
// never answers them with another key. A start that cannot have the key they know waits for
// the keyring and then ends saying so; a phone paired while the keyring was away keeps
// working once it is back.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "host_process.h"
#include "phone_steps.h"
#include "replies.h"
#include "state/keyring_session.h"
#include "support/environment.h"

namespace mirovane::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::KeyringSession;

bool is_ready(const json& j) { return is_event(j, "ready"); }

class KeyringOutage : public ::testing::Test {
protected:
    void SetUp() override {
        keyring_ = KeyringSession::start(KeyringSession::Keyring::Unlocked);
        if (!keyring_) SKIP_OR_FAIL_ON_CI("no dbus-daemon or gnome-keyring-daemon");
    }

    // The helper on the session's Secret Service, waiting `patience` for it while phones
    // need its key.
    std::unique_ptr<HostProcess> start(std::chrono::milliseconds patience = 3s) {
        port_ = free_loopback_port();
        return std::make_unique<HostProcess>(
            keyring_->data_dir(), port_,
            HostOptions{.args = {"--key-store", "system", "--key-store-patience", std::to_string(patience.count())},
                        .capture_stderr = true});
    }
    bool key_file() const { return std::filesystem::exists(keyring_->data_dir() / "identity.key"); }

    std::unique_ptr<KeyringSession> keyring_;
    std::uint16_t port_ = 0;
};

TEST_F(KeyringOutage, APairedPhoneGreetsAcrossAStartWithoutTheKeyringAndOneWithIt) {
    PhoneClient phone("Pixel 8");
    {
        auto host = start();
        ASSERT_TRUE(host->wait_for(is_ready)) << host->stderr_text();
        ASSERT_EQ(pair_through_page(*host, port_, phone), std::nullopt);
        ASSERT_EQ(greet_and_ping(port_, phone), std::nullopt);
        EXPECT_EQ(host->finish(), 0);
    }
    ASSERT_EQ(keyring_->tool("read"), "found");

    keyring_->stop_keyring();
    {
        // Waited for, then the start ends with its line: no key is made, nothing serves.
        auto host = start();
        EXPECT_FALSE(host->wait_for(is_ready, 20s)) << "started without the key the phone knows";
        EXPECT_EQ(host->finish(), 1);
        const std::string said = host->stderr_text();
        EXPECT_NE(said.find("The keyring that holds the helper's key cannot be reached ("), std::string::npos) << said;
        EXPECT_NE(said.find("), and the paired phone needs that key. Make sure the keyring runs, then start the "
                            "helper again.\n"),
                  std::string::npos)
            << said;
        EXPECT_EQ(said.find("OS key store unavailable"), std::string::npos) << said;
        EXPECT_FALSE(key_file());
    }

    ASSERT_TRUE(keyring_->restart_keyring());
    auto host = start();
    ASSERT_TRUE(host->wait_for(is_ready)) << host->stderr_text();
    EXPECT_EQ(greet_and_ping(port_, phone), std::nullopt);
    EXPECT_EQ(host->finish(), 0);
    EXPECT_FALSE(key_file());
}

// At login the helper may start before the keyring: a keyring that comes up within the
// wait serves the start with the key the phones know.
TEST_F(KeyringOutage, AKeyringThatComesUpWithinTheWaitServesTheStart) {
    PhoneClient phone("Pixel 8");
    {
        auto host = start();
        ASSERT_TRUE(host->wait_for(is_ready)) << host->stderr_text();
        ASSERT_EQ(pair_through_page(*host, port_, phone), std::nullopt);
        EXPECT_EQ(host->finish(), 0);
    }
    keyring_->stop_keyring();
    auto host = start(60s);
    EXPECT_FALSE(host->wait_for(is_ready, 2s)) << "started without the keyring";
    ASSERT_TRUE(keyring_->restart_keyring());
    ASSERT_TRUE(host->wait_for(is_ready, 30s)) << host->stderr_text();
    EXPECT_EQ(greet_and_ping(port_, phone), std::nullopt);
    EXPECT_EQ(host->finish(), 0);
    EXPECT_EQ(host->stderr_text().find("OS key store unavailable"), std::string::npos) << host->stderr_text();
    EXPECT_FALSE(key_file());
}

// With no phone paired the key may live in the file while the keyring is away. A phone
// paired then knows that key, the one last used: once the keyring is back, it replaces the
// keyring's.
TEST_F(KeyringOutage, APhonePairedWhileTheKeyringWasAwayKeepsWorkingOnceItIsBack) {
    {
        auto host = start();
        ASSERT_TRUE(host->wait_for(is_ready)) << host->stderr_text();
        EXPECT_EQ(host->finish(), 0);
    }
    ASSERT_EQ(keyring_->tool("read"), "found");
    keyring_->stop_keyring();
    PhoneClient phone("Pixel 8");
    {
        auto host = start();
        ASSERT_TRUE(host->wait_for(is_ready)) << host->stderr_text();
        EXPECT_TRUE(host->stderr_says("OS key store unavailable, keeping the key in " +
                                      (keyring_->data_dir() / "identity.key").string() + "\n"))
            << host->stderr_text();
        ASSERT_EQ(pair_through_page(*host, port_, phone), std::nullopt);
        EXPECT_EQ(host->finish(), 0);
    }
    ASSERT_TRUE(keyring_->restart_keyring());
    for (const char* round : {"keyring back", "key from the keyring"}) {
        SCOPED_TRACE(round);
        auto host = start();
        ASSERT_TRUE(host->wait_for(is_ready)) << host->stderr_text();
        EXPECT_EQ(greet_and_ping(port_, phone), std::nullopt);
        EXPECT_EQ(host->finish(), 0);
        EXPECT_FALSE(key_file());
    }
}

}  // namespace
}  // namespace mirovane::e2e
