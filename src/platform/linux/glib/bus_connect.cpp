/*
 * Connects to a D-Bus bus within a time limit in two ways: BusConnector blocks its caller while a
 * spawned thread connects, and LoopBusConnector runs an asynchronous handshake on the caller's
 * thread-default main context and reports through a callback. In both, an attempt that passes the
 * limit is cancelled but kept, and a new connect fails at once until that handshake has ended.
 * LoopBusConnector's Attempt is held through shared pointers given to its timer and its handshake
 * callback; whichever of the two fires first reports, and tell drops the other. private_bus builds
 * blocking connect functions, and leave_out_silent_session_bus disables the session bus address
 * process-wide when that bus hangs.
 */
#include "platform/linux/glib/bus_connect.h"

#include <condition_variable>
#include <cstdlib>
#include <string>
#include <utility>

#include "core/thread.h"

namespace mirovane {

namespace {

// Authenticates as a client and treats the peer as a message bus, on a connection of its own
// rather than the one g_bus_get shares.
constexpr auto kPrivateBusFlags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);

std::string no_answer_within(std::chrono::milliseconds limit) {
    return "the bus did not answer within " + std::to_string(limit.count()) + " ms";
}

}  // namespace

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
    // If the limit passes first the thread keeps running; left_running_ makes later calls refuse
    // until it ends.
    if (!attempt->ended.wait_for(lock, limit, [&] { return attempt->done; })) {
        g_cancellable_cancel(attempt->cancel);
        left_running_ = attempt;
        return {nullptr, no_answer_within(limit), true};
    }
    if (!attempt->connection) return {nullptr, attempt->error, false};
    return {GObjectPtr<GDBusConnection>(std::exchange(attempt->connection, nullptr)), {}, false};
}

// Shared by the connector, the handshake's callback and the limit's timer, all on the
// caller's loop thread.
struct LoopBusConnector::Attempt {
    ~Attempt() {
        if (timer) {
            g_source_destroy(timer);
            g_source_unref(timer);
        }
        g_object_unref(cancel);
    }
    // Tells the caller once; later news is dropped.
    void tell(GObjectPtr<GDBusConnection> connection, const std::string& why) {
        // done is empty once the caller has been told or the connector is gone, so the later of
        // the timer and the handshake result is dropped.
        if (!done) return;
        Done once = std::move(done);
        done = nullptr;
        once(std::move(connection), why);
    }
    GCancellable* cancel = g_cancellable_new();
    GSource* timer = nullptr;
    Done done;
    std::string why_late;
    bool ended = false;  // the handshake has finished, one way or another
};

// Silences the last attempt and cancels its handshake; the Attempt stays alive through the
// references held by its timer and callback until the cancelled handshake reports.
LoopBusConnector::~LoopBusConnector() {
    if (!last_) return;
    last_->done = nullptr;
    g_cancellable_cancel(last_->cancel);
}

void LoopBusConnector::connect(std::chrono::milliseconds limit, Done done) {
    // Only the most recent attempt is checked: while its handshake is still running, the new
    // caller is told at once and the old attempt is left untouched.
    if (last_ && !last_->ended) {
        done(nullptr, "the bus has not answered an earlier connection yet");
        return;
    }
    auto attempt = std::make_shared<Attempt>();
    attempt->done = std::move(done);
    last_ = attempt;

    std::string target;
    if (address_) {
        target = *address_;
    } else {
        // The session address is looked up synchronously before the timer starts, so this step is
        // not bounded by the limit.
        GError* raw = nullptr;
        gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, attempt->cancel, &raw);
        GErrorPtr error(raw);
        if (!found) {
            // Marked ended before telling, so the next connect is not refused because of this
            // failed lookup.
            attempt->ended = true;
            attempt->tell(nullptr, error && error->message ? error->message : "no session bus");
            return;
        }
        target = found;
        g_free(found);
    }

    // The limit: the caller hears at once, and the handshake is cancelled and ends later.
    attempt->timer = g_timeout_source_new(static_cast<guint>(limit.count()));
    // The timer source owns this reference, which the destroy notify frees once the source is
    // destroyed or returns G_SOURCE_REMOVE.
    auto* timer_ref = new std::shared_ptr<Attempt>(attempt);
    g_source_set_callback(
        attempt->timer,
        [](gpointer data) -> gboolean {
            auto& a = **static_cast<std::shared_ptr<Attempt>*>(data);
            g_cancellable_cancel(a.cancel);
            a.tell(nullptr, a.why_late);
            return G_SOURCE_REMOVE;
        },
        timer_ref, [](gpointer data) { delete static_cast<std::shared_ptr<Attempt>*>(data); });
    attempt->why_late = no_answer_within(limit);
    // Attached to the same thread-default context on which the handshake callback runs, so the
    // timer and the callback never run at once and share the attempt without a lock.
    g_source_attach(attempt->timer, g_main_context_get_thread_default());

    g_dbus_connection_new_for_address(
        target.c_str(), kPrivateBusFlags, nullptr, attempt->cancel,
        [](GObject*, GAsyncResult* result, gpointer data) {
            // Takes over the reference passed as user data, so the attempt is released on return
            // unless the connector or the timer still holds it.
            std::unique_ptr<std::shared_ptr<Attempt>> held(static_cast<std::shared_ptr<Attempt>*>(data));
            Attempt& a = **held;
            GError* raw = nullptr;
            GObjectPtr<GDBusConnection> c(g_dbus_connection_new_for_address_finish(result, &raw));
            GErrorPtr error(raw);
            a.ended = true;
            // Destroying the timer drops its reference and stops it from reporting once the
            // handshake has answered; if the timer already fired, tell finds done empty and the
            // result is dropped.
            if (a.timer) {
                g_source_destroy(a.timer);
                g_source_unref(a.timer);
                a.timer = nullptr;
            }
            if (c) {
                // Keeps the process running when this connection closes.
                g_dbus_connection_set_exit_on_close(c.get(), FALSE);
                a.tell(std::move(c), {});
            } else {
                a.tell(nullptr, error && error->message ? error->message : "unknown error");
            }
        },
        new std::shared_ptr<Attempt>(attempt));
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
        GDBusConnection* c =
            g_dbus_connection_new_for_address_sync(target.c_str(), kPrivateBusFlags, nullptr, cancel, error);
        if (c) g_dbus_connection_set_exit_on_close(c, FALSE);
        return c;
    };
}

std::optional<std::string> leave_out_silent_session_bus(std::chrono::milliseconds limit) {
    BusConnector connector(
        [](GCancellable* cancel, GError** error) { return g_bus_get_sync(G_BUS_TYPE_SESSION, cancel, error); });
    const auto outcome = connector.connect(limit);
    // Only a hang changes the environment; a bus that is absent or refuses leaves the address as
    // it was.
    if (!outcome.hung) return std::nullopt;
    // An address no library can use fails at once everywhere, where an unset one would make
    // them look for (or start) another bus.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    return outcome.error;
}

}  // namespace mirovane
