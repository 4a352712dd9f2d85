/*
 * Runs a fake remote-desktop portal on a given bus. start connects, registers the portal object,
 * takes the portal's name, then runs a GLib main loop for it on its own thread. Incoming calls
 * reach State::call on that thread. It records a Notify call as a text line, or answers a request
 * method with a request path and then a Response signal. The test thread steers answers and reads
 * records through the public methods, which share State's fields under one mutex and one condition
 * variable. Anything it must send on the bus goes through run_here onto the loop thread.
 */
#include "platform/fake_portal.h"
#include "support/dbus_client.h"

#include <gio/gio.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace mirovane::test {

namespace {

// The Notify methods declare no direction, which D-Bus introspection reads as input, and no
// output, so their replies carry no value.
constexpr const char* kXml = R"(<node>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectDevices"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <method name="NotifyPointerMotion"><arg type="o"/><arg type="a{sv}"/><arg type="d"/><arg type="d"/></method>
    <method name="NotifyPointerButton"><arg type="o"/><arg type="a{sv}"/><arg type="i"/><arg type="u"/></method>
    <method name="NotifyPointerAxisDiscrete"><arg type="o"/><arg type="a{sv}"/><arg type="u"/><arg type="i"/></method>
    <method name="NotifyKeyboardKeycode"><arg type="o"/><arg type="a{sv}"/><arg type="i"/><arg type="u"/></method>
    <method name="NotifyKeyboardKeysym"><arg type="o"/><arg type="a{sv}"/><arg type="i"/><arg type="u"/></method>
  </interface>
</node>)";

// Each exported session object offers only Close, with no arguments.
constexpr const char* kSessionXml = R"(<node>
  <interface name="org.freedesktop.portal.Session"><method name="Close"/></interface>
</node>)";

constexpr const char* kPath = "/org/freedesktop/portal/desktop";

// Turns a unique bus name into a path element by dropping its first character and swapping dots
// for underscores, so ":1.42" becomes "1_42".
std::string sender_part(const char* sender) {
    std::string out;
    for (const char* p = sender + 1; *p; ++p) out += *p == '.' ? '_' : *p;
    return out;
}

// %g keeps whole numbers short: 5.0 gives "5", -3.0 gives "-3", 0.5 stays "0.5".
std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

}  // namespace

// Shared between the loop thread and the test thread. The private context means the portal's
// handlers run only on the thread that runs loop; the recorded fields from mutex down are guarded
// by it.
struct FakePortal::State {
    GMainContext* ctx = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(ctx, FALSE);
    GDBusConnection* conn = nullptr;
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable cv;
    Answer answer = Answer::Grant;
    bool refuse_devices = false;
    bool silent = false;
    std::string silence_from;
    std::vector<GDBusMethodInvocation*> unanswered;
    int starts = 0;
    std::vector<std::string> closed;
    GDBusNodeInfo* session_node = g_dbus_node_info_new_for_xml(kSessionXml, nullptr);
    std::vector<std::string> calls;
    // Sender and request path of the Start held open; a later held Start overwrites them, and
    // answer_held empties them.
    std::string held_sender, held_request;
    std::string last_session, last_session_owner;

    // Quits the loop from inside its own context and joins the thread before closing the
    // connection, so no handler runs during teardown; when start failed early the thread was never
    // started and the join is skipped.
    ~State() {
        g_main_context_invoke(ctx, [](gpointer l) -> gboolean { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; }, loop);
        if (thread.joinable()) thread.join();
        if (conn) {
            g_dbus_connection_close_sync(conn, nullptr, nullptr);
            g_object_unref(conn);
        }
        g_main_loop_unref(loop);
        g_main_context_unref(ctx);
        g_dbus_node_info_unref(session_node);
    }

    // The session's own object, which records its Close.
    void export_session(const std::string& path) {
        // Registered from call on the loop thread, so Close is dispatched there too; the handler
        // records the object path, wakes wait_closed and replies with no value.
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar* object, const gchar*, const gchar*, GVariant*,
               GDBusMethodInvocation* inv, gpointer self) {
                auto* s = static_cast<State*>(self);
                {
                    std::lock_guard lock(s->mutex);
                    s->closed.emplace_back(object);
                }
                s->cv.notify_all();
                g_dbus_method_invocation_return_value(inv, nullptr);
            },
            nullptr, nullptr, {}};
        g_dbus_connection_register_object(conn, path.c_str(), session_node->interfaces[0], &vtable, this, nullptr,
                                          nullptr);
    }

    // Emits Request.Response to the caller alone; the new tuple takes over the floating results.
    void respond(const std::string& to, const std::string& request, std::uint32_t code, GVariant* results) {
        g_dbus_connection_emit_signal(conn, to.c_str(), request.c_str(), "org.freedesktop.portal.Request", "Response",
                                      g_variant_new("(u@a{sv})", code, results), nullptr);
    }

    // Grant puts devices 3 and GrantNothing devices 0 in the results; Refuse sends code 1 with an
    // empty dict, and any other answer, Hold included, sends code 0.
    void answer_start(const std::string& to, const std::string& request, Answer a) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
        if (a == Answer::Grant) g_variant_builder_add(&b, "{sv}", "devices", g_variant_new_uint32(3));
        if (a == Answer::GrantNothing) g_variant_builder_add(&b, "{sv}", "devices", g_variant_new_uint32(0));
        respond(to, request, a == Answer::Refuse ? 1 : 0, g_variant_builder_end(&b));
    }

    void call(const gchar* sender, const gchar* method, GVariant* params, GDBusMethodInvocation* inv) {
        const std::string name = method;
        // Skips the session handle and options and appends each number after them, so
        // NotifyKeyboardKeycode(session, {}, 29, 1) is recorded as "NotifyKeyboardKeycode 29 1".
        if (name.rfind("Notify", 0) == 0) {
            std::string line = name;
            GVariantIter it;
            g_variant_iter_init(&it, params);
            int i = 0;
            while (GVariant* v = g_variant_iter_next_value(&it)) {
                if (i++ >= 2) {
                    if (g_variant_is_of_type(v, G_VARIANT_TYPE_DOUBLE)) line += " " + number(g_variant_get_double(v));
                    if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) line += " " + std::to_string(g_variant_get_int32(v));
                    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) line += " " + std::to_string(g_variant_get_uint32(v));
                }
                g_variant_unref(v);
            }
            // The call that matches silence_from is itself left unanswered, as is every notify
            // call after it until set_silent.
            bool answer;
            {
                std::lock_guard lock(mutex);
                calls.push_back(line);
                if (line == silence_from) silent = true;
                answer = !silent;
                if (!answer) unanswered.push_back(inv);
            }
            cv.notify_all();
            if (answer) g_dbus_method_invocation_return_value(inv, nullptr);
            return;
        }
        GVariant* opts = g_variant_get_child_value(params, g_variant_n_children(params) - 1);
        // Missing tokens fall back to "t" for the request and "s" for the session, so a sender
        // ":1.7" with token "abc" gets the request path
        // /org/freedesktop/portal/desktop/request/1_7/abc.
        const gchar* token = "t";
        g_variant_lookup(opts, "handle_token", "&s", &token);
        const std::string request = std::string(kPath) + "/request/" + sender_part(sender) + "/" + token;
        std::string session_token = "s";
        if (name == "CreateSession") {
            const gchar* st = nullptr;
            if (g_variant_lookup(opts, "session_handle_token", "&s", &st)) session_token = st;
        }
        g_variant_unref(opts);
        // The reply carrying the request path goes out before the Response signal on the same
        // connection, so the caller has the path before the response arrives on it.
        g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", request.c_str()));

        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
        // The session object is exported before the Response names it, so a Close sent right after
        // finds it.
        if (name == "CreateSession") {
            const std::string session = std::string(kPath) + "/session/" + sender_part(sender) + "/" + session_token;
            {
                std::lock_guard lock(mutex);
                last_session = session;
                last_session_owner = sender;
            }
            export_session(session);
            g_variant_builder_add(&b, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
            respond(sender, request, 0, g_variant_builder_end(&b));
        } else if (name == "SelectDevices") {
            bool refuse;
            {
                std::lock_guard lock(mutex);
                refuse = refuse_devices;
            }
            // A refused SelectDevices answers code 2.
            respond(sender, request, refuse ? 2 : 0, g_variant_builder_end(&b));
        } else {
            // Start is the remaining method; its builder goes unused and is cleared, the call is
            // counted, then answered as set_answer said or held under Hold.
            g_variant_builder_clear(&b);
            Answer a;
            {
                std::lock_guard lock(mutex);
                ++starts;
                a = answer;
                if (a == Answer::Hold) held_sender = sender, held_request = request;
            }
            cv.notify_all();
            if (a != Answer::Hold) answer_start(sender, request, a);
        }
    }

    // Runs f on the loop thread and blocks until it has run. The job lives in this frame, and the
    // wait keeps the frame alive until the callback is done with it; g_main_context_invoke runs f
    // at once only when the calling thread can take the context itself.
    void run_here(std::function<void()> f) {
        std::mutex m;
        std::condition_variable done_cv;
        bool done = false;
        struct Job {
            std::function<void()> f;
            std::mutex* m;
            std::condition_variable* cv;
            bool* done;
        } job{std::move(f), &m, &done_cv, &done};
        g_main_context_invoke(
            ctx,
            [](gpointer data) -> gboolean {
                auto* j = static_cast<Job*>(data);
                j->f();
                std::lock_guard lock(*j->m);
                *j->done = true;
                j->cv->notify_all();
                return G_SOURCE_REMOVE;
            },
            &job);
        std::unique_lock lock(m);
        done_cv.wait(lock, [&] { return done; });
    }
};

// Registration and the name request run with ctx as thread default, so the object's calls dispatch
// in ctx. Returns null when connecting fails, registration gives id 0, or the name is not owned
// outright.
std::unique_ptr<FakePortal> FakePortal::start(const std::string& bus_address) {
    auto state = std::make_unique<State>();
    state->conn = connect_to_bus(bus_address);
    if (!state->conn) return nullptr;
    g_main_context_push_thread_default(state->ctx);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant* params,
           GDBusMethodInvocation* inv, gpointer self) { static_cast<State*>(self)->call(sender, method, params, inv); },
        nullptr, nullptr, {}};
    guint id = g_dbus_connection_register_object(state->conn, kPath, node->interfaces[0], &vtable, state.get(), nullptr,
                                                 nullptr);
    g_dbus_node_info_unref(node);
    // Flag 4 declines to queue behind an existing owner, and reply 1 means primary owner; a failed
    // call leaves result 0 and fails the check.
    GVariant* owned = g_dbus_connection_call_sync(state->conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_main_context_pop_thread_default(state->ctx);
    std::uint32_t result = 0;
    if (owned) g_variant_get(owned, "(u)", &result), g_variant_unref(owned);
    if (!id || result != 1) return nullptr;
    State* s = state.get();
    // The loop thread starts only once the name is owned, and makes ctx its default so session
    // objects it exports later dispatch there as well.
    state->thread = std::thread([s] {
        g_main_context_push_thread_default(s->ctx);
        g_main_loop_run(s->loop);
        g_main_context_pop_thread_default(s->ctx);
    });
    return std::unique_ptr<FakePortal>(new FakePortal(std::move(state)));
}

FakePortal::FakePortal(std::unique_ptr<State> state) : state_(std::move(state)) {}
FakePortal::~FakePortal() = default;

void FakePortal::set_answer(Answer answer) {
    std::lock_guard lock(state_->mutex);
    state_->answer = answer;
}

// Takes the held Start out under the lock, so a second call finds nothing and returns false; the
// Response is emitted on the loop thread.
bool FakePortal::answer_held(Answer answer) {
    std::string to, request;
    {
        std::lock_guard lock(state_->mutex);
        to = std::exchange(state_->held_sender, {});
        request = std::exchange(state_->held_request, {});
    }
    if (request.empty()) return false;
    state_->run_here([&] { state_->answer_start(to, request, answer); });
    return true;
}

// Answers every unanswered notify call with an empty reply, whether silence turns on or off;
// turning it off also clears silence_from, so that line no longer silences.
void FakePortal::set_silent(bool silent) {
    std::vector<GDBusMethodInvocation*> late;
    {
        std::lock_guard lock(state_->mutex);
        state_->silent = silent;
        if (!silent) state_->silence_from.clear();
        late.swap(state_->unanswered);
    }
    state_->run_here([&] {
        for (GDBusMethodInvocation* inv : late) g_dbus_method_invocation_return_value(inv, nullptr);
    });
}

void FakePortal::silence_at(const std::string& call) {
    std::lock_guard lock(state_->mutex);
    state_->silence_from = call;
}

void FakePortal::refuse_devices(bool refuse) {
    std::lock_guard lock(state_->mutex);
    state_->refuse_devices = refuse;
}

std::string FakePortal::last_session() const {
    std::lock_guard lock(state_->mutex);
    return state_->last_session;
}

std::vector<std::string> FakePortal::closed_sessions() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
}

bool FakePortal::wait_closed(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->cv.wait_for(lock, limit, [&] { return state_->closed.size() >= n; });
}

int FakePortal::starts() const {
    std::lock_guard lock(state_->mutex);
    return state_->starts;
}

// Owner and path are read together under the lock so they name the same session; Closed goes to
// that owner alone.
void FakePortal::close_session() {
    std::string to, session;
    {
        std::lock_guard lock(state_->mutex);
        to = state_->last_session_owner;
        session = state_->last_session;
    }
    state_->run_here([&] {
        g_dbus_connection_emit_signal(state_->conn, to.c_str(), session.c_str(), "org.freedesktop.portal.Session",
                                      "Closed", g_variant_new("(a{sv})", nullptr), nullptr);
    });
}

std::vector<std::string> FakePortal::calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

bool FakePortal::wait_calls(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->cv.wait_for(lock, limit, [&] { return state_->calls.size() >= n; });
}

}  // namespace mirovane::test
