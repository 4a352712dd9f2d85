#pragma once
// A private D-Bus daemon for one test: a session bus, or a bus with the system bus's
// policy for services such as BlueZ that live there. Nothing of the machine's own buses
// is touched; the test hands the address to what it starts (DBUS_SESSION_BUS_ADDRESS or
// DBUS_SYSTEM_BUS_ADDRESS).
#include <sys/types.h>

#include <memory>
#include <string>

namespace mirovane::test {

class DbusBus {
public:
    // Session: the machine's session services are started on demand, in the environment
    // the test had when the bus started. SessionWithoutServices: a session bus that
    // starts none (no key store, no accessibility bus), for running the whole helper.
    enum class Kind { Session, SystemLike, SessionWithoutServices };
    // Nothing when dbus-daemon is not installed or does not come up.
    static std::unique_ptr<DbusBus> start(Kind kind = Kind::Session);
    ~DbusBus();
    DbusBus(const DbusBus&) = delete;
    DbusBus& operator=(const DbusBus&) = delete;

    const std::string& address() const { return address_; }

private:
    DbusBus(pid_t pid, std::string address, std::string config)
        : pid_(pid), address_(std::move(address)), config_(std::move(config)) {}
    pid_t pid_;
    std::string address_;
    std::string config_;  // a config file of ours to remove, or empty
};

}  // namespace mirovane::test
