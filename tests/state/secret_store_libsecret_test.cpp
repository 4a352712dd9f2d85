// The Secret Service backend against a real gnome-keyring on a private session bus.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    return out;
}

// A real gnome-keyring on a private session bus. The daemon needs $HOME/.cache for its
// control socket; without it the keyring never comes up and the test skips.
TEST(SecretStoreLibsecret, KeyIsCreatedOnceAndALockedKeyNeverReadsAsMissing) {
    if (std::system("command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null") != 0)
        GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon missing";
    const std::string tool = std::string(MIROVANE_BINARY_DIR) + "/tests/state/mirovane_secret_store_tool";
    const std::string dir = "/tmp/mirovane-keyring-" + std::to_string(::getpid());
    const std::string out = run(
        "mkdir -p " + dir + "/.cache && HOME=" + dir + " XDG_DATA_HOME=" + dir +
        "/data timeout 30 dbus-run-session -- sh -c '"
        "echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; " +
        tool + " " + dir + "/app' 2>&1; rm -rf " + dir);
    if (out.find("OS key store unavailable") != std::string::npos)
        GTEST_SKIP() << "the keyring did not come up headless: " << out;
    EXPECT_NE(out.find("same=1 file=0"), std::string::npos) << out;
    // A locked keyring (its unlock prompt cannot show) is unavailable, never "not found",
    // so a start with a locked keyring cannot replace the stored key.
    EXPECT_NE(out.find("locked read=unavailable"), std::string::npos) << out;
}

}  // namespace
