#include "state/keyring_session.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "support/dbus_client.h"
#include "support/poll.h"
#include "support/run_tool.h"
#include "support/spawn_reading_fd.h"

extern char** environ;

namespace mirovane::test {

namespace {

constexpr const char* kUnset = "\x01";

// Whether someone owns the Secret Service's name on the bus at `address`; asked without
// starting anything.
bool secret_service_owned(const std::string& address) {
    GDBusConnection* bus = connect_to_bus(address);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
}

}  // namespace

void KeyringSession::set_env(const std::string& name, const char* value) {
    const char* before = std::getenv(name.c_str());
    saved_env_.emplace_back(name, before ? before : kUnset);
    if (value) ::setenv(name.c_str(), value, 1);
    else ::unsetenv(name.c_str());
}

std::unique_ptr<KeyringSession> KeyringSession::start(Keyring keyring, const std::string& display) {
    auto found = run_tool({"sh", "-c", "command -v gnome-keyring-daemon"});
    if (!found || found->exit_code != 0) return nullptr;
    std::unique_ptr<KeyringSession> s(new KeyringSession);
    s->root_ = std::filesystem::temp_directory_path() / ("mirovane-keyring-" + std::to_string(::getpid()) + "-" +
                                                         std::to_string(reinterpret_cast<std::uintptr_t>(s.get())));
    std::filesystem::remove_all(s->root_);
    const std::pair<const char*, const char*> folders[] = {
        {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},       {"XDG_CACHE_HOME", "cache"},
        {"XDG_STATE_HOME", "state"},   {"XDG_RUNTIME_DIR", "runtime"}, {"HOME", "home"},
    };
    for (const auto& [name, folder] : folders) {
        std::filesystem::create_directories(s->root_ / folder);
        s->set_env(name, (s->root_ / folder).c_str());
    }
    std::filesystem::permissions(s->root_ / "runtime", std::filesystem::perms::owner_all);
    s->set_env("DISPLAY", display.empty() ? nullptr : display.c_str());
    s->set_env("WAYLAND_DISPLAY", nullptr);
    // No accessibility bus: it would start daemons of its own on the test's bus.
    s->set_env("NO_AT_BRIDGE", "1");
    // With a display, the bus starts the keyring's prompter (a service of the machine's)
    // in the environment above; without one, nothing.
    s->bus_ = DbusBus::start(display.empty() ? DbusBus::Kind::SessionWithoutServices : DbusBus::Kind::Session);
    if (!s->bus_) return nullptr;
    s->set_env("DBUS_SESSION_BUS_ADDRESS", s->bus_->address().c_str());
    s->keyring_ = keyring;
    if (!s->launch(keyring)) return nullptr;
    return s;
}

bool KeyringSession::launch(Keyring keyring) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    // The password comes from a file, so that the daemon is the process started here (a
    // pipe would leave it behind a shell that ending does not end it).
    const auto password = root_ / "password";
    if (keyring == Keyring::Unlocked && !std::ofstream(password).write(kPassword, std::strlen(kPassword))) return false;
    const std::string daemon = "exec gnome-keyring-daemon --foreground --components=secrets";
    daemon_ = spawn_daemon(
        {"/bin/sh", "-c", keyring == Keyring::Unlocked ? daemon + " --unlock < '" + password.string() + "'" : daemon},
        env);
    if (daemon_ <= 0) return false;
    // Until the daemon started here owns the name: a libsecret call before that would have
    // the bus start another one (on a bus that starts services), which nobody unlocks.
    if (!poll_until([&] { return secret_service_owned(bus_->address()); }, std::chrono::seconds(30),
                    std::chrono::milliseconds(50)))
        return false;
    return poll_until(
        [&] {
            const std::string seen = tool("keyrings");
            if (keyring == Keyring::None) return seen.starts_with("default=");
            return seen.starts_with("default=/") && !seen.ends_with(" locked");
        },
        std::chrono::seconds(20), std::chrono::milliseconds(100));
}

void KeyringSession::stop_keyring() {
    end_daemon(daemon_);
    daemon_ = -1;
    // Until the bus has seen it go.
    (void)poll_until([&] { return !secret_service_owned(bus_->address()); }, std::chrono::seconds(10),
                     std::chrono::milliseconds(50));
}

bool KeyringSession::restart_keyring() {
    if (daemon_ > 0) return true;
    return launch(keyring_);
}

KeyringSession::~KeyringSession() {
    if (daemon_ > 0) end_daemon(daemon_);
    bus_.reset();
    for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
        if (it->second == kUnset) ::unsetenv(it->first.c_str());
        else ::setenv(it->first.c_str(), it->second.c_str(), 1);
    }
    // The daemon's helpers may still be taking their sockets away.
    if (!root_.empty())
        (void)poll_until(
            [&] {
                std::error_code ec;
                std::filesystem::remove_all(root_, ec);
                return !ec;
            },
            std::chrono::seconds(5));
}

std::filesystem::path KeyringSession::data_dir() const { return root_ / "data" / "com.tolvery.mirovane.helper"; }

std::filesystem::path KeyringSession::keyring_file() const { return root_ / "data" / "keyrings" / "login.keyring"; }

std::string KeyringSession::tool(const std::string& command, const std::string& argument) const {
    std::vector<std::string> argv{std::string(MIROVANE_BINARY_DIR) + "/tests/state/mirovane_secret_store_tool", command};
    if (!argument.empty()) argv.push_back(argument);
    auto run = run_tool(argv);
    if (!run) return {};
    std::string out = run->out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace mirovane::test
