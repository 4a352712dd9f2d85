// The session's opening is a chain of portal requests (CreateSession, SelectDevices, Start),
// each answered later by a Response signal on a request object whose path the client knows
// in advance from its own token; the client listens there before it calls. All of that runs
// on the client's own GLib thread, and so do the notify calls: the caller queues each one
// there and waits for its answer. The portal may handle calls that are in flight at once in
// any order (a release before its press leaves the key down), so the queue sends one call
// at a time, the next once the portal has answered the one before.
#include "platform/linux/portal/portal_remote_desktop.h"

#include <gio/gio.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "core/stderr_line.h"
#include "platform/linux/glib/bus_connect.h"
#include "platform/linux/glib/glib_loop.h"
#include "platform/linux/glib/glib_ptr.h"

namespace mirovane {

namespace {

constexpr const char* kDest = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kSession = "org.freedesktop.portal.Session";
constexpr std::uint32_t kKeyboard = 1, kPointer = 2;
constexpr std::int32_t kEvdevLeftShift = 42;
constexpr const char* kNotStarted = "remote control has not started";

using Clock = std::chrono::steady_clock;

std::string error_text(const GError* error) {
    if (!error) return "unknown error";
    GErrorPtr copy(g_error_copy(error));
    g_dbus_error_strip_remote_error(copy.get());
    return copy->message;
}

int ms(std::chrono::milliseconds d) { return static_cast<int>(d.count()); }

// What an asynchronous call on the bus ended with: the reply, or why there is none.
struct CallEnd {
    GVariantPtr reply;
    GErrorPtr error;
};

CallEnd finish_call(GObject* source, GAsyncResult* result) {
    GError* raw = nullptr;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    return {std::move(reply), GErrorPtr(raw)};
}

}  // namespace

struct PortalRemoteDesktop::Impl {
    enum class Phase { Idle, Opening, Running, Pausing };

    // One notify call on its way to the portal.
    struct Outgoing {
        enum class State { Queued, Sent, Answered, Dropped };
        const char* method = "";
        GVariantPtr args;
        bool release = false;
        State state = State::Queued;
        std::string error;             // once answered: empty when the portal took it
        std::function<void()> then;    // on the client's thread, once answered
    };

    explicit Impl(PortalOptions o)
        : options(std::move(o)),
          connector(options.bus_address.empty() ? std::nullopt : std::optional<std::string>(options.bus_address)) {
        if (!options.now) options.now = [] { return Clock::now(); };
        if (!options.say) options.say = [](std::string_view line) { stderr_line(line); };
    }

    ~Impl() {
        // Closed on the client's thread, where its signals are told; calls still in flight
        // are cancelled and report there before the thread ends.
        loop.invoke_and_wait([this] {
            closing = true;
            connector.reset();
            g_cancellable_cancel(calls_cancel);
            drop_connection();
        });
        g_object_unref(calls_cancel);
    }

    // Runs `f` on the client's thread.
    void invoke(std::function<void()> f) { loop.invoke(std::move(f)); }

    // --- the caller's side ---------------------------------------------------------------

    PortalOutcome ready() {
        std::unique_lock lock(mutex);
        bool opened = false;
        for (;;) {
            switch (phase) {
                case Phase::Running:
                    // A new session first settles (see the header).
                    if (Clock::now() >= ready_at) return std::nullopt;
                    if (ready_at == Clock::time_point::max()) cv.wait(lock);
                    else cv.wait_until(lock, ready_at);
                    continue;
                case Phase::Opening:
                    if (Clock::now() >= opening_since + options.open_wait) return std::string(kWaitingForConsent);
                    cv.wait_until(lock, opening_since + options.open_wait);
                    continue;
                case Phase::Pausing:
                    if (opened || options.now() < retry_at) return reason;
                    [[fallthrough]];
                case Phase::Idle:
                    phase = Phase::Opening;
                    opened = true;
                    opening_since = Clock::now();
                    ++generation;
                    invoke([this, gen = generation] { open(gen); });
                    continue;
            }
        }
    }

    // `args` builds the call's arguments for the running session's path. A release goes out
    // whatever happened before it; see the header.
    PortalOutcome notify(const char* method, bool release, const std::function<GVariant*(const char* session)>& args) {
        auto call = std::make_shared<Outgoing>();
        bool wait = true;
        {
            std::lock_guard lock(mutex);
            if (phase != Phase::Running || !conn) return std::string(kNotStarted);
            // A portal that stopped answering holds the worker up once per limit, not once per
            // event: presses queued meanwhile fail at once instead of going out late, while
            // releases join the queue behind the call that is stuck, without waiting.
            if (options.now() < unanswered_until) {
                if (!release) return std::string(kNoAnswerInTime);
                wait = false;
            }
            call->method = method;
            call->release = release;
            call->args.reset(g_variant_ref_sink(args(session_path.c_str())));
            outbox.push_back(call);
        }
        invoke([this] { pump(); });
        if (!wait) return std::nullopt;
        std::unique_lock lock(mutex);
        if (cv.wait_for(lock, options.call_limit, [&] { return call->state == Outgoing::State::Answered; })) {
            if (call->error.empty()) return std::nullopt;
            return call->error;
        }
        // A press still queued behind a stuck call never goes out; one already sent may yet
        // arrive, and the caller counts it as delivered.
        if (call->state == Outgoing::State::Queued && !call->release) call->state = Outgoing::State::Dropped;
        unanswered_until = options.now() + options.call_limit;
        return std::string(kNoAnswerInTime);
    }

    std::string session_path_copy() {
        std::lock_guard lock(mutex);
        return session_path;
    }

    // --- the client's thread -------------------------------------------------------------

    // Sends the next queued call unless one is in flight.
    void pump() {
        if (in_flight || closing) return;
        std::shared_ptr<Outgoing> next;
        GDBusConnection* c = nullptr;
        {
            std::lock_guard lock(mutex);
            while (!outbox.empty() && outbox.front()->state == Outgoing::State::Dropped) outbox.pop_front();
            if (outbox.empty()) return;
            next = outbox.front();
            outbox.pop_front();
            if (conn) {
                next->state = Outgoing::State::Sent;
                c = conn;
            }
        }
        if (!c) {
            answered(next, kNotStarted);
            pump();
            return;
        }
        in_flight = true;
        struct Call {
            Impl* self;
            std::shared_ptr<Outgoing> out;
        };
        // No time limit of its own: the caller stops waiting at its limit, and the next call
        // must not overtake this one.
        const Outgoing& out = *next;
        g_dbus_connection_call(
            c, kDest, kPath, kRemoteDesktop, out.method, out.args.get(), nullptr, G_DBUS_CALL_FLAGS_NONE, G_MAXINT,
            calls_cancel,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Call> call(static_cast<Call*>(data));
                auto [reply, error] = finish_call(source, result);
                Impl* self = call->self;
                self->in_flight = false;
                self->answered(call->out, error ? "the desktop did not take the input: " + error_text(error.get()) : "");
                if (!self->closing && g_dbus_connection_is_closed(G_DBUS_CONNECTION(source)))
                    self->lost("the session bus connection closed");
                self->pump();
            },
            new Call{this, next});
    }

    void answered(const std::shared_ptr<Outgoing>& out, std::string error) {
        {
            std::lock_guard lock(mutex);
            out->state = Outgoing::State::Answered;
            out->error = std::move(error);
        }
        cv.notify_all();
        if (out->then) out->then();
    }

    // Fails every call that has not gone out (there is no connection for them any more).
    void fail_queued() {
        std::deque<std::shared_ptr<Outgoing>> left;
        {
            std::lock_guard lock(mutex);
            left.swap(outbox);
        }
        for (auto& out : left) {
            if (out->state != Outgoing::State::Dropped) answered(out, kNotStarted);
        }
    }

    struct Pending {
        unsigned id = 0;
        unsigned generation = 0;
        std::string path;
        guint subscription = 0;
        GSource* timer = nullptr;
        bool dismiss_on_timeout = false;
        std::function<void(std::uint32_t, GVariant*)> on_response;
    };

    bool current(unsigned gen) {
        std::lock_guard lock(mutex);
        return gen == generation && phase == Phase::Opening;
    }

    void drop_connection() {
        cancel_pending();
        if (conn) {
            if (closed_handler) g_signal_handler_disconnect(conn, closed_handler);
            if (owner_subscription) g_dbus_connection_signal_unsubscribe(conn, owner_subscription);
            if (session_closed_subscription) g_dbus_connection_signal_unsubscribe(conn, session_closed_subscription);
            closed_handler = owner_subscription = session_closed_subscription = 0;
            // Not waited for: a bus that stopped reading must not hold the caller.
            g_dbus_connection_close(conn, nullptr, nullptr, nullptr);
            GDBusConnection* old;
            {
                std::lock_guard lock(mutex);
                old = std::exchange(conn, nullptr);
            }
            g_object_unref(old);
        }
        fail_queued();
    }

    // Connects, then calls `then` with whether it worked; `why` says why not.
    void connect(std::function<void(bool, const std::string& why)> then) {
        if (conn && !g_dbus_connection_is_closed(conn)) {
            then(true, {});
            return;
        }
        if (conn) drop_connection();
        if (!connector) return;
        connector->connect(options.call_limit, [this, then = std::move(then)](GObjectPtr<GDBusConnection> made,
                                                                              const std::string& why) {
            if (!made) {
                then(false, "cannot reach the session bus: " + why);
                return;
            }
            {
                std::lock_guard lock(mutex);
                conn = made.release();
            }
            listen_to_connection();
            then(true, {});
        });
    }

    void listen_to_connection() {
        // Our part of a request path: the unique name without ':' and with '_' for '.'.
        sender.clear();
        for (const char* p = g_dbus_connection_get_unique_name(conn) + 1; *p; ++p) sender += *p == '.' ? '_' : *p;
        closed_handler = g_signal_connect(conn, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer self) {
                                              static_cast<Impl*>(self)->lost("the session bus connection closed");
                                          }),
                                          this);
        owner_subscription = g_dbus_connection_signal_subscribe(
            conn, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", kDest,
            G_DBUS_SIGNAL_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer self) {
                const gchar *name, *old_owner, *new_owner;
                g_variant_get(params, "(&s&s&s)", &name, &old_owner, &new_owner);
                if (*new_owner == '\0') static_cast<Impl*>(self)->lost("the desktop portal left the session bus");
            },
            this, nullptr);
    }

    void cancel_pending() {
        if (!pending) return;
        if (pending->subscription && conn) g_dbus_connection_signal_unsubscribe(conn, pending->subscription);
        if (pending->timer) {
            g_source_destroy(pending->timer);
            g_source_unref(pending->timer);
        }
        pending.reset();
    }

    // Calls a portal method that answers through a request object.
    void request(unsigned gen, const char* method, std::chrono::milliseconds limit, bool dismiss_on_timeout,
                 const std::function<GVariant*(GVariantBuilder* options)>& make_args,
                 std::function<void(std::uint32_t, GVariant*)> on_response) {
        cancel_pending();
        const unsigned id = ++tokens;
        std::string token = "mirovane" + std::to_string(id);
        pending = std::make_unique<Pending>();
        pending->id = id;
        pending->generation = gen;
        pending->path = std::string(kPath) + "/request/" + sender + "/" + token;
        pending->dismiss_on_timeout = dismiss_on_timeout;
        pending->on_response = std::move(on_response);
        pending->subscription = g_dbus_connection_signal_subscribe(
            conn, kDest, kRequest, "Response", pending->path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GVariant* params,
                gpointer self) { static_cast<Impl*>(self)->responded(path, params); },
            this, nullptr);
        pending->timer = g_timeout_source_new(static_cast<guint>(limit.count()));
        g_source_set_callback(
            pending->timer,
            [](gpointer self) -> gboolean {
                static_cast<Impl*>(self)->request_timed_out();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(pending->timer, loop.context());

        GVariantBuilder opts;
        g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        GVariant* args = make_args(&opts);
        struct Call {
            Impl* self;
            unsigned id;
        };
        g_dbus_connection_call(
            conn, kDest, kPath, kRemoteDesktop, method, args, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
            ms(options.call_limit), calls_cancel,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Call> call(static_cast<Call*>(data));
                auto [reply, error] = finish_call(source, result);
                Impl* self = call->self;
                if (!self->pending || self->pending->id != call->id) return;
                if (error) {
                    self->cancel_pending();
                    self->pause("the desktop portal failed: " + error_text(error.get()));
                    return;
                }
                const gchar* handle = nullptr;
                g_variant_get(reply.get(), "(&o)", &handle);
                if (handle != self->pending->path) {
                    // An older portal picks its own path: listen there instead.
                    g_dbus_connection_signal_unsubscribe(self->conn, self->pending->subscription);
                    self->pending->path = handle;
                    self->pending->subscription = g_dbus_connection_signal_subscribe(
                        self->conn, kDest, kRequest, "Response", handle, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                        +[](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                            GVariant* params, gpointer s) { static_cast<Impl*>(s)->responded(path, params); },
                        self, nullptr);
                }
            },
            new Call{this, id});
    }

    void responded(const gchar* path, GVariant* params) {
        if (!pending || pending->path != path) return;
        std::uint32_t code = 2;
        GVariant* results = nullptr;
        g_variant_get(params, "(u@a{sv})", &code, &results);
        GVariantPtr owned(results);
        auto on_response = std::move(pending->on_response);
        unsigned gen = pending->generation;
        cancel_pending();
        if (current(gen)) on_response(code, results);
    }

    void request_timed_out() {
        if (!pending) return;
        g_source_unref(std::exchange(pending->timer, nullptr));
        bool dismiss = pending->dismiss_on_timeout;
        std::string path = pending->path;
        cancel_pending();
        if (dismiss) {
            // Nobody answered the dialog: take it away, and count it as dismissed.
            g_dbus_connection_call(conn, kDest, path.c_str(), kRequest, "Close", nullptr, nullptr,
                                   G_DBUS_CALL_FLAGS_NONE, ms(options.call_limit), nullptr, nullptr, nullptr);
            refused();
        } else {
            pause("the desktop portal did not answer in time");
        }
    }

    void open(unsigned gen) {
        if (!current(gen)) return;
        connect([this, gen](bool connected, const std::string& why) {
            if (!current(gen)) return;
            if (!connected) {
                pause(why);
                return;
            }
            create_session(gen);
        });
    }

    void create_session(unsigned gen) {
        const std::string session_token = "mirovane" + std::to_string(++tokens);
        request(
            gen, "CreateSession", options.call_limit, false,
            [&](GVariantBuilder* opts) {
                g_variant_builder_add(opts, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
                return g_variant_new("(a{sv})", opts);
            },
            [this, gen](std::uint32_t code, GVariant* results) {
                const gchar* handle = nullptr;
                if (code != 0 || !g_variant_lookup(results, "session_handle", "&s", &handle) ||
                    !g_variant_is_object_path(handle)) {
                    pause("the desktop portal could not create a remote control session");
                    return;
                }
                session_created(gen, handle);
            });
    }

    void session_created(unsigned gen, const std::string& handle) {
        {
            std::lock_guard lock(mutex);
            session_path = handle;
        }
        if (session_closed_subscription) g_dbus_connection_signal_unsubscribe(conn, session_closed_subscription);
        session_closed_subscription = g_dbus_connection_signal_subscribe(
            conn, kDest, kSession, "Closed", handle.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer self) {
                static_cast<Impl*>(self)->lost("the desktop ended remote control");
            },
            this, nullptr);
        request(
            gen, "SelectDevices", options.call_limit, false,
            [&](GVariantBuilder* opts) {
                g_variant_builder_add(opts, "{sv}", "types", g_variant_new_uint32(kKeyboard | kPointer));
                return g_variant_new("(oa{sv})", handle.c_str(), opts);
            },
            [this, gen, handle](std::uint32_t code, GVariant*) {
                if (code != 0) {
                    pause("the desktop portal offers no keyboard and pointer");
                    return;
                }
                request(
                    gen, "Start", options.consent_limit, true,
                    [&](GVariantBuilder* opts) { return g_variant_new("(osa{sv})", handle.c_str(), "", opts); },
                    [this, gen](std::uint32_t start_code, GVariant* results) {
                        std::uint32_t devices = 0;
                        g_variant_lookup(results, "devices", "u", &devices);
                        if (start_code != 0 || (devices & (kKeyboard | kPointer)) != (kKeyboard | kPointer)) {
                            refused();
                            return;
                        }
                        started(gen);
                    });
            });
    }

    // Harmless events that make the desktop set up its virtual devices now: a zero move and
    // a tap of Shift, through the same queue as the caller's calls.
    void started(unsigned gen) {
        const std::string path = session_path_copy();
        std::vector<std::shared_ptr<Outgoing>> wake;
        auto add = [&](const char* method, GVariant* args, bool release) {
            auto out = std::make_shared<Outgoing>();
            out->method = method;
            out->release = release;
            out->args.reset(g_variant_ref_sink(args));
            wake.push_back(out);
        };
        add("NotifyPointerMotion", g_variant_new("(oa{sv}dd)", path.c_str(), nullptr, 0.0, 0.0), false);
        add("NotifyKeyboardKeycode", g_variant_new("(oa{sv}iu)", path.c_str(), nullptr, kEvdevLeftShift, 1u), false);
        add("NotifyKeyboardKeycode", g_variant_new("(oa{sv}iu)", path.c_str(), nullptr, kEvdevLeftShift, 0u), true);
        wake.back()->then = [this, gen] {
            {
                std::lock_guard lock(mutex);
                if (gen == generation && phase == Phase::Running) ready_at = Clock::now() + options.settle;
            }
            cv.notify_all();
        };
        {
            std::lock_guard lock(mutex);
            if (gen != generation || phase != Phase::Opening) return;
            // Commands wait until these went out and the desktop settled.
            phase = Phase::Running;
            ready_at = Clock::time_point::max();
            outbox.insert(outbox.end(), wake.begin(), wake.end());
        }
        pump();
    }

    // The user said no (or let the dialog be).
    void refused() {
        options.say(std::string(kConsentRefused) + ": input fails until it is allowed; the next input after " +
                    std::to_string(options.retry_after.count() / 1000) + " s asks again");
        pause(kConsentRefused);
    }

    // No session for `retry_after`: commands fail with `why`. A session this opening made is
    // closed, or the portal would keep it as long as the connection lasts.
    void pause(std::string why) {
        close_session();
        {
            std::lock_guard lock(mutex);
            phase = Phase::Pausing;
            reason = std::move(why);
            retry_at = options.now() + options.retry_after;
            session_path.clear();
        }
        cv.notify_all();
    }

    void close_session() {
        std::string path = session_path_copy();
        if (path.empty() || !conn) return;
        g_dbus_connection_call(conn, kDest, path.c_str(), kSession, "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                               ms(options.call_limit), nullptr, nullptr, nullptr);
    }

    // The session is gone; the next `ready` opens another.
    void lost(const char* why) {
        bool was_running = false, was_opening = false;
        {
            std::lock_guard lock(mutex);
            was_running = phase == Phase::Running;
            was_opening = phase == Phase::Opening;
            if (was_running) {
                phase = Phase::Idle;
                session_path.clear();
            }
        }
        if (was_opening) {
            cancel_pending();
            pause(why);
        }
        if (was_running) options.say(std::string(why) + "; the next input asks again");
        if (conn && g_dbus_connection_is_closed(conn)) drop_connection();
        cv.notify_all();
    }

    PortalOptions options;

    // Shared with the caller's thread.
    std::mutex mutex;
    std::condition_variable cv;
    Phase phase = Phase::Idle;
    unsigned generation = 0;
    Clock::time_point opening_since, ready_at;
    std::chrono::steady_clock::time_point retry_at, unanswered_until;
    std::string reason;
    std::string session_path;
    GDBusConnection* conn = nullptr;
    std::deque<std::shared_ptr<Outgoing>> outbox;

    // The client's thread only.
    std::optional<LoopBusConnector> connector;
    GCancellable* calls_cancel = g_cancellable_new();
    bool in_flight = false;
    bool closing = false;
    std::string sender;
    unsigned tokens = 0;
    std::unique_ptr<Pending> pending;
    gulong closed_handler = 0;
    guint owner_subscription = 0, session_closed_subscription = 0;

    // Last, so that it stops (and finishes what is queued) while everything above still lives.
    GlibLoop loop;
};

bool portal_offers_remote_desktop(const std::string& bus_address, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    BusConnector connector(private_bus(bus_address.empty() ? std::nullopt : std::optional<std::string>(bus_address)));
    auto made = connector.connect(limit);
    if (!made.connection) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    GVariantPtr reply(g_dbus_connection_call_sync(
        made.connection.get(), kDest, kPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kRemoteDesktop, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        std::max(ms(left), 1), nullptr, nullptr));
    g_dbus_connection_close(made.connection.get(), nullptr, nullptr, nullptr);
    return reply != nullptr;
}

PortalRemoteDesktop::PortalRemoteDesktop(PortalOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
PortalRemoteDesktop::~PortalRemoteDesktop() = default;

PortalOutcome PortalRemoteDesktop::ready() { return impl_->ready(); }

PortalOutcome PortalRemoteDesktop::pointer_motion(double dx, double dy) {
    return impl_->notify("NotifyPointerMotion", false,
                         [&](const char* session) { return g_variant_new("(oa{sv}dd)", session, nullptr, dx, dy); });
}

PortalOutcome PortalRemoteDesktop::pointer_button(std::int32_t evdev_button, bool pressed) {
    return impl_->notify("NotifyPointerButton", !pressed, [&](const char* session) {
        return g_variant_new("(oa{sv}iu)", session, nullptr, evdev_button, pressed ? 1u : 0u);
    });
}

PortalOutcome PortalRemoteDesktop::pointer_axis_discrete(std::uint32_t axis, std::int32_t steps) {
    return impl_->notify("NotifyPointerAxisDiscrete", false, [&](const char* session) {
        return g_variant_new("(oa{sv}ui)", session, nullptr, axis, steps);
    });
}

PortalOutcome PortalRemoteDesktop::keyboard_keycode(std::int32_t evdev_key, bool pressed) {
    return impl_->notify("NotifyKeyboardKeycode", !pressed, [&](const char* session) {
        return g_variant_new("(oa{sv}iu)", session, nullptr, evdev_key, pressed ? 1u : 0u);
    });
}

PortalOutcome PortalRemoteDesktop::keyboard_keysym(std::int32_t keysym, bool pressed) {
    return impl_->notify("NotifyKeyboardKeysym", !pressed, [&](const char* session) {
        return g_variant_new("(oa{sv}iu)", session, nullptr, keysym, pressed ? 1u : 0u);
    });
}

}  // namespace mirovane
