#pragma once
// A real gnome-keyring on a private session bus, with a home of its own. While it lives,
// this process's environment points at them (HOME, the XDG folders, the bus, the display),
// so the tools and helpers a test starts from here use them; the environment is put back
// when it ends.
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/dbus_bus.h"

namespace mirovane::test {

class KeyringSession {
public:
    enum class Keyring {
        None,      // a fresh account: no default keyring at all
        Unlocked,  // the login keyring, default and unlocked (its password is kPassword)
    };
    static constexpr const char* kPassword = "pw";

    // `display`: where the keyring shows its unlock prompt; empty: nowhere. Nothing when
    // dbus-daemon or gnome-keyring-daemon is missing or does not come up.
    static std::unique_ptr<KeyringSession> start(Keyring keyring, const std::string& display = {});
    ~KeyringSession();
    KeyringSession(const KeyringSession&) = delete;
    KeyringSession& operator=(const KeyringSession&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path data_dir() const;      // the helper's data folder
    std::filesystem::path keyring_file() const;  // the login keyring on disk
    const std::string& bus_address() const { return bus_->address(); }
    // Runs the Secret Service tool of the keyring tests; its output without the newline.
    std::string tool(const std::string& command, const std::string& argument = {}) const;

    // Ends the keyring daemon: the bus stays, and nobody answers for the Secret Service.
    void stop_keyring();
    // Starts it again on the same keyring files (the login keyring unlocked, as at start).
    bool restart_keyring();

private:
    KeyringSession() = default;
    void set_env(const std::string& name, const char* value);
    bool launch(Keyring keyring);

    std::filesystem::path root_;
    std::unique_ptr<DbusBus> bus_;
    pid_t daemon_ = -1;
    Keyring keyring_ = Keyring::None;
    std::vector<std::pair<std::string, std::string>> saved_env_;  // name, value ("\x01": unset)
};

}  // namespace mirovane::test
