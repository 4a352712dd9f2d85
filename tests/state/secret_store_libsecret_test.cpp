// The Secret Service backend against a real gnome-keyring on a private session bus, and
// against a provider that leaves a locked collection's items out of its searches.
#include <gtest/gtest.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "state/keyring_session.h"
#include "support/dbus_bus.h"
#include "support/dbus_client.h"
#include "support/environment.h"
#include "support/run_tool.h"
#include "support/spawn_reading_fd.h"

namespace mirovane {
namespace {

using test::KeyringSession;

TEST(SecretStoreLibsecret, KeyIsCreatedOnceAndALockedKeyReadsAsLocked) {
    auto keyring = KeyringSession::start(KeyringSession::Keyring::Unlocked);
    if (!keyring) SKIP_OR_FAIL_ON_CI("no dbus-daemon or gnome-keyring-daemon");
    EXPECT_EQ(keyring->tool("load", keyring->data_dir().string()), "same=1 file=0");
    EXPECT_EQ(keyring->tool("read"), "found");
    ASSERT_EQ(keyring->tool("lock"), "locked");
    // Never "not found": that would let a start replace the stored key.
    EXPECT_EQ(keyring->tool("read"), "locked");
}

// A fresh account's keyring has no default keyring. Keeping the key there would mean making
// one, behind a prompt for a new password: the store counts as unavailable instead, and
// the key stays in the file.
TEST(SecretStoreLibsecret, WithoutADefaultKeyringTheStoreIsUnavailableAndNoKeyringIsMade) {
    auto keyring = KeyringSession::start(KeyringSession::Keyring::None);
    if (!keyring) SKIP_OR_FAIL_ON_CI("no dbus-daemon or gnome-keyring-daemon");
    const std::string before = keyring->tool("keyrings");
    ASSERT_TRUE(before.starts_with("default=none ")) << before;
    EXPECT_EQ(keyring->tool("read"), "unavailable");
    EXPECT_EQ(keyring->tool("load", keyring->data_dir().string()), "same=1 file=1");
    EXPECT_EQ(keyring->tool("keyrings"), before);
    EXPECT_EQ(std::filesystem::file_size(keyring->data_dir() / "identity.key"), 32u);
}

// fake_secret_service.py on a bus of its own, which the store tool uses while this lives.
class HidingProvider {
public:
    static std::unique_ptr<HidingProvider> start() {
        std::unique_ptr<HidingProvider> p(new HidingProvider);
        p->bus_ = test::DbusBus::start(test::DbusBus::Kind::SessionWithoutServices);
        if (!p->bus_) return nullptr;
        auto daemon = test::spawn_reading_fd({"/usr/bin/python3", MIROVANE_SOURCE_DIR "/tests/state/fake_secret_service.py",
                                              "--address", p->bus_->address(), "--ready-fd", "{fd}"});
        if (!daemon) return nullptr;
        p->pid_ = daemon->pid;
        p->connection_ = test::connect_to_bus(p->bus_->address());
        if (!p->connection_) return nullptr;
        const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        p->saved_ = before ? std::optional<std::string>(before) : std::nullopt;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", p->bus_->address().c_str(), 1);
        return p;
    }
    ~HidingProvider() {
        if (saved_) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
        else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (connection_) g_object_unref(connection_);
        if (pid_ > 0) test::end_daemon(pid_);
    }

    std::string call(const char* method, GVariant* params = nullptr) {
        return test::call_control(connection_, "org.freedesktop.secrets", "com.tolvery.test.FakeSecrets", method, params);
    }
    nlohmann::json state() { return nlohmann::json::parse(call("State")); }

    // Runs the store tool; its output without the newline.
    static std::string tool(std::vector<std::string> args) {
        args.insert(args.begin(), std::string(MIROVANE_BINARY_DIR) + "/tests/state/mirovane_secret_store_tool");
        auto run = test::run_tool(args);
        if (!run) return "<not run>";
        std::string out = run->out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

private:
    HidingProvider() = default;
    std::unique_ptr<test::DbusBus> bus_;
    pid_t pid_ = -1;
    GDBusConnection* connection_ = nullptr;
    std::optional<std::string> saved_;
};

// Such a provider answers a search "nothing" while the key sits in a locked collection.
// That counts as locked: the store is asked to unlock, and searched again; no key is made.
TEST(SecretStoreLibsecret, AProviderThatHidesLockedItemsNeverGetsANewKey) {
    auto provider = HidingProvider::start();
    if (!provider) SKIP_OR_FAIL_ON_CI("no dbus-daemon, or python3 without its D-Bus and GObject modules");
    const auto dir = std::filesystem::temp_directory_path() / ("mirovane-hiding-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    // RFC 7748 section 6.1, Alice's key pair.
    const std::string secret = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
    const std::string found = "public=8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a file=0";
    provider->call("Store", g_variant_new("(sb)", secret.c_str(), TRUE));

    EXPECT_EQ(HidingProvider::tool({"read"}), "locked");
    EXPECT_EQ(HidingProvider::tool({"key", dir.string()}),
              "error: The keyring that holds the helper's key is locked, and without a display it cannot ask for its "
              "password. Unlock it and start the helper again.");
    EXPECT_EQ(HidingProvider::tool({"key", dir.string(), "prompt"}),
              "error: The keyring that holds the helper's key stayed locked. Unlock it and start the helper again.");
    provider->call("SetPromptAnswer", g_variant_new("(s)", "accept"));
    EXPECT_EQ(HidingProvider::tool({"key", dir.string(), "prompt"}), found);
    auto state = provider->state();
    EXPECT_EQ(state["secrets"], nlohmann::json::array({secret}));
    EXPECT_EQ(state["prompts"], 2);
    EXPECT_EQ(state["writes"], 0);
    EXPECT_EQ(state["creates"], 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "identity.key"));

    // Locked again and answered: found without another prompt once unlocked.
    ASSERT_EQ(HidingProvider::tool({"lock"}), "locked");
    EXPECT_EQ(HidingProvider::tool({"key", dir.string(), "prompt"}), found);
    EXPECT_EQ(provider->state()["prompts"], 3);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace mirovane
