#pragma once
// Connecting to a D-Bus bus with a time limit. The handshake has none of its own, so a bus
// that takes the connection and never answers would hold the caller for good. The attempt
// runs on a thread of its own; after the limit it is cancelled and left to end there, and
// until it has ended the next attempt fails at once instead of piling up threads.
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/linux/glib/glib_ptr.h"

namespace mirovane {

class BusConnector {
public:
    // Makes the connection: a new reference, or nullptr with `error` set. Runs on another
    // thread; `cancel` is cancelled when the limit has passed.
    using Connect = std::function<GDBusConnection*(GCancellable* cancel, GError** error)>;

    explicit BusConnector(Connect connect) : connect_(std::move(connect)) {}

    struct Outcome {
        GObjectPtr<GDBusConnection> connection;  // null when there is none
        std::string error;                        // why there is none
        bool hung = false;  // no answer within the limit, or an earlier attempt still waits for one
    };
    // Thread-safe.
    Outcome connect(std::chrono::milliseconds limit);

private:
    struct Attempt;
    Connect connect_;
    std::mutex mutex_;
    std::shared_ptr<Attempt> left_running_;
};

// The same limit for a caller that runs a GLib loop, without blocking its thread: the
// connection is made for the loop's context (the thread-default one when `connect` is
// called), so that its closing and replies are told there, and `done` runs there once,
// within `limit`. While an attempt that ran out of time has not ended, the next one fails at
// once, as BusConnector's do. Used on that thread only; after it is gone `done` is never
// called.
class LoopBusConnector {
public:
    // `address`: a D-Bus address, or nothing for the session bus.
    explicit LoopBusConnector(std::optional<std::string> address) : address_(std::move(address)) {}
    ~LoopBusConnector();
    LoopBusConnector(const LoopBusConnector&) = delete;
    LoopBusConnector& operator=(const LoopBusConnector&) = delete;

    // `connection` is null when there is none, and `why` then says why.
    using Done = std::function<void(GObjectPtr<GDBusConnection> connection, const std::string& why)>;
    void connect(std::chrono::milliseconds limit, Done done);

    struct Attempt;

private:
    std::optional<std::string> address_;
    std::shared_ptr<Attempt> last_;
};

// Connects privately (not through the process's shared connection) to the bus at `address`,
// or to the session bus when there is none; closing it never ends the process.
BusConnector::Connect private_bus(std::optional<std::string> address);

inline constexpr std::chrono::milliseconds kSessionBusStartLimit{10000};

// The session bus as the process starts. One that takes the connection but does not answer
// would hold for good every library that connects to it by itself, without a time limit:
// GTK's accessibility bridge and file portal, libsecret, GIO. When it does not answer within
// `limit` it is left out for this process and the programs it starts, as if there were
// none: the reason why. Nothing when it answers or is simply absent. Call first in main,
// before anything uses the bus.
std::optional<std::string> leave_out_silent_session_bus(std::chrono::milliseconds limit = kSessionBusStartLimit);

}  // namespace mirovane
