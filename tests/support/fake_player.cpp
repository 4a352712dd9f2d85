/*
 * Runs python-dbusmock as an MPRIS player on a given session bus and drives it. start spawns it
 * with the bus address swapped into its environment. It then polls until the player's name has an
 * owner on the bus or the process exits. call parses GVariant text into parameters and calls the
 * player's object over a fresh connection. add and set build that text for dbusmock's
 * AddProperties and for Properties.Set on the Player interface.
 */
#include "support/fake_player.h"

#include <gio/gio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "support/dbus_client.h"
#include "support/poll.h"
#include "support/spawn_reading_fd.h"

extern char** environ;

namespace mirovane::test {

namespace {

// Debian's interpreter, which has the dbusmock package (a user's own python may not).
constexpr const char* kPython = "/usr/bin/python3";

bool has_owner(GDBusConnection* bus, const std::string& name) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    // A failed or timed-out query reads as not owned, so the poll below keeps trying.
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

}  // namespace

std::unique_ptr<FakePlayer> FakePlayer::start(const std::string& bus_address, const std::string& suffix) {
    // Without the interpreter, start returns nothing, which the caller can treat as a reason to
    // skip.
    if (::access(kPython, X_OK) != 0) return nullptr;
    const std::string name = "org.mpris.MediaPlayer2." + suffix;
    std::vector<std::string> env;
    // Any inherited DBUS_SESSION_BUS_ADDRESS is dropped, so the child sees one address only: the
    // test's bus.
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("DBUS_SESSION_BUS_ADDRESS=")) env.emplace_back(*e);
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address);
    std::vector<std::string> args = {kPython, "-m", "dbusmock", "--session", name, "/org/mpris/MediaPlayer2",
                                     "org.mpris.MediaPlayer2.Player"};
    const pid_t pid = spawn_daemon(args, env);
    if (pid < 0) return nullptr;
    // The player is owned before the wait, so each early return below destroys it and ends the
    // daemon.
    auto player = std::unique_ptr<FakePlayer>(new FakePlayer(pid, bus_address, name));

    GDBusConnection* bus = connect_to_bus(bus_address);
    if (!bus) return nullptr;
    bool up = false;
    poll_until(
        [&] {
            if ((up = has_owner(bus, name))) return true;
            // With WNOHANG, waitpid returns pid only once the child has exited. The loop then
            // stops with up still false, so start returns nothing.
            if (::waitpid(pid, nullptr, WNOHANG) != pid) return false;
            player->pid_ = -1;  // already gone and reaped
            return true;
        },
        std::chrono::seconds(15));
    g_object_unref(bus);
    // Reached when the name never appeared within 15 s or the child died. The destructor runs as
    // player goes out of scope.
    if (!up) return nullptr;
    return player;
}

FakePlayer::~FakePlayer() { end_daemon(pid_); }

bool FakePlayer::call(const std::string& interface, const std::string& method, const std::string& args) {
    // A parsed value is not floating: the call does not take it, so it is released here.
    GVariant* parameters = g_variant_parse(nullptr, args.c_str(), nullptr, nullptr, nullptr);
    if (!parameters) return false;
    // A connection is opened per call and dropped right after, so the object keeps only the
    // address.
    GDBusConnection* bus = connect_to_bus(address_);
    GVariant* reply = nullptr;
    if (bus) {
        reply = g_dbus_connection_call_sync(bus, bus_name_.c_str(), "/org/mpris/MediaPlayer2", interface.c_str(),
                                            method.c_str(), parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                            nullptr);
        g_object_unref(bus);
    }
    g_variant_unref(parameters);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

bool FakePlayer::add(const std::string& interface, const std::string& properties) {
    // For example, add("org.mpris.MediaPlayer2.Player", "{'CanPlay': <true>}") sends
    // "('org.mpris.MediaPlayer2.Player', {'CanPlay': <true>})". properties must be GVariant text
    // for a dictionary.
    return call("org.freedesktop.DBus.Mock", "AddProperties", "('" + interface + "', " + properties + ")");
}

bool FakePlayer::set(const std::string& property, const std::string& value) {
    // value is GVariant text wrapped as a variant. For example, set("PlaybackStatus", "'Playing'")
    // sends "('org.mpris.MediaPlayer2.Player', 'PlaybackStatus', <'Playing'>)", so string values
    // need their own quotes.
    return call("org.freedesktop.DBus.Properties", "Set",
                "('org.mpris.MediaPlayer2.Player', '" + property + "', <" + value + ">)");
}

}  // namespace mirovane::test
