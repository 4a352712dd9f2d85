/*
 * Connects to a D-Bus bus on a thread started by spawn_thread, so the caller waits no longer than
 * a given limit. connect takes a lock so that callers run one at a time, shares an Attempt with
 * the thread and waits on its condition variable while the thread stores the connection or the
 * error. An attempt that outlives the limit is cancelled and kept, and every later connect reports
 * a hang until that thread has finished. private_bus builds connect functions for a given address
 * or for the session bus's own address; leave_out_silent_session_bus probes the session bus once
 * and sets its address to an unusable one when it hangs.
 */
#include "platform/linux/bus_connect.h"

#include <condition_variable>
#include <cstdlib>
#include <string>
#include <utility>

#include "core/thread.h"

namespace mirovane {

// Shared with the connecting thread, so it lives until whichever side finishes last; the
// destructor releases a connection nobody took, along with the cancellable.
struct BusConnector::Attempt {
    ~Attempt() {
        if (connection) g_object_unref(connection);
        g_object_unref(cancel);
    }
    GCancellable* cancel = g_cancellable_new();
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    GDBusConnection* connection = nullptr;
    std::string error;
};

BusConnector::Outcome BusConnector::connect(std::chrono::milliseconds limit) {
    std::lock_guard serial(mutex_);
    if (left_running_) {
        std::lock_guard lock(left_running_->mutex);
        if (!left_running_->done) return {nullptr, "the bus has not answered an earlier connection yet", true};
    }
    left_running_.reset();
    auto attempt = std::make_shared<Attempt>();
    spawn_thread([attempt, connect = connect_] {
        GError* raw = nullptr;
        GDBusConnection* c = connect(attempt->cancel, &raw);
        GErrorPtr error(raw);
        std::lock_guard lock(attempt->mutex);
        attempt->connection = c;
        if (!c) attempt->error = error && error->message ? error->message : "unknown error";
        attempt->done = true;
        attempt->ended.notify_all();
    });
    std::unique_lock lock(attempt->mutex);
    // On timeout the thread keeps running; cancelling asks it to stop, and left_running_ lets the
    // next call see whether it has ended.
    if (!attempt->ended.wait_for(lock, limit, [&] { return attempt->done; })) {
        g_cancellable_cancel(attempt->cancel);
        left_running_ = attempt;
        return {nullptr, "the bus did not answer within " + std::to_string(limit.count()) + " ms", true};
    }
    if (!attempt->connection) return {nullptr, attempt->error, false};
    // exchange clears the field so the destructor does not unref the connection handed to the
    // caller.
    return {GObjectPtr<GDBusConnection>(std::exchange(attempt->connection, nullptr)), {}, false};
}

BusConnector::Connect private_bus(std::optional<std::string> address) {
    return [address = std::move(address)](GCancellable* cancel, GError** error) -> GDBusConnection* {
        std::string target;
        if (address) {
            target = *address;
        } else {
            gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancel, error);
            if (!found) return nullptr;
            target = found;
            g_free(found);
        }
        auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        GDBusConnection* c = g_dbus_connection_new_for_address_sync(target.c_str(), flags, nullptr, cancel, error);
        // Keeps the process running when this connection closes.
        if (c) g_dbus_connection_set_exit_on_close(c, FALSE);
        return c;
    };
}

std::optional<std::string> leave_out_silent_session_bus(std::chrono::milliseconds limit) {
    BusConnector connector(
        [](GCancellable* cancel, GError** error) { return g_bus_get_sync(G_BUS_TYPE_SESSION, cancel, error); });
    const auto outcome = connector.connect(limit);
    if (!outcome.hung) return std::nullopt;
    // An address no library can use fails at once everywhere, where an unset one would make
    // them look for (or start) another bus.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    return outcome.error;
}

}  // namespace mirovane
