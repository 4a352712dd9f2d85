// The Secret Service backend against a real gnome-keyring on a private session bus.
#include <gtest/gtest.h>

#include <filesystem>

#include "state/keyring_session.h"
#include "support/environment.h"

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

}  // namespace
}  // namespace mirovane
