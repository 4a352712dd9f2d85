/*
 * Starts a private dbus-daemon for one test and ends it. For Session, start passes the daemon's
 * own session config; for the other kinds, it writes a config file from kConfig. It then spawns
 * the daemon through spawn_reading_fd and keeps the line read back as the bus address. The
 * destructor ends the process and deletes any config file that start wrote.
 */
#include "support/dbus_bus.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "support/spawn_reading_fd.h"

namespace mirovane::test {

namespace {

// Everyone may own and call anything: the bus holds only the test and its fakes. No
// service directories, so nothing of the machine's own is started on it.
constexpr const char* kConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>%TYPE%</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

}  // namespace

std::unique_ptr<DbusBus> DbusBus::start(Kind kind) {
    std::string config;
    std::vector<std::string> argv{"dbus-daemon", "--nofork", "--nopidfile", "--print-address={fd}"};
    if (kind == Kind::Session) {
        argv.push_back("--session");
    } else {
        // The process id in the name keeps the config files of test processes running at once
        // apart.
        config = "/tmp/mirovane-test-bus-" + std::to_string(::getpid()) + "-" +
                 std::to_string(reinterpret_cast<std::uintptr_t>(&config)) + ".conf";
        std::string text = kConfig;
        // "%TYPE%" is six characters long. SystemLike gets "system" and SessionWithoutServices
        // gets "session"; both use the same open policy.
        text.replace(text.find("%TYPE%"), 6, kind == Kind::SystemLike ? "system" : "session");
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the daemon reads it.
        std::ofstream(config) << text;
        argv.push_back("--config-file=" + config);
    }
    auto daemon = spawn_reading_fd(argv);
    if (!daemon) {
        // Only a generated file is removed; for Session, config stays empty.
        if (!config.empty()) std::remove(config.c_str());
        return nullptr;
    }
    return std::unique_ptr<DbusBus>(new DbusBus(daemon->pid, daemon->line, config));
}

DbusBus::~DbusBus() {
    end_daemon(pid_);
    if (!config_.empty()) std::remove(config_.c_str());
}

}  // namespace mirovane::test
