/*
 * Implements the fake tray and notification host. start connects to the test's bus and starts a
 * thread that registers the watcher and notification objects on a private main context. It waits
 * until they are registered, then claims the well-known names. Incoming calls run on that thread
 * through method_call and get_property, which record registrations and notifications under mutex_
 * and wake waiters through changed_. Test threads read the records, change the answers, or call an
 * item's StatusNotifierItem and dbusmenu objects synchronously on the same connection. The
 * destructor stops the loop on its own thread before joining it and releasing the connection.
 */
#include "support/dbus_client.h"
#include "support/fake_tray_host.h"

namespace mirovane::test {
namespace {

constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kNotificationsName[] = "org.freedesktop.Notifications";
// Bounds every synchronous bus call made here, so a missing or hung peer makes the call return
// null after five seconds instead of blocking a test.
constexpr int kTimeoutMs = 5000;

// Introspection data for the two objects. serve takes interfaces[0] for the watcher and
// interfaces[1] for the notification server, so the order of the interfaces in this text must
// stay. GDBus checks incoming calls against these signatures before method_call sees them.
constexpr char kXml[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)xml";

// Asks the bus daemon for a well-known name with flag 4, DO_NOT_QUEUE in the D-Bus protocol, so a
// name already owned fails at once instead of waiting in line. The result is true only when the
// reply is 1, meaning this connection became primary owner; a failed or timed-out call also gives
// false.
bool request_name(GDBusConnection* bus, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr);
    if (!reply) return false;
    guint32 outcome = 0;
    g_variant_get(reply, "(u)", &outcome);
    g_variant_unref(reply);
    return outcome == 1;
}

}  // namespace

std::unique_ptr<FakeTrayHost> FakeTrayHost::start(const std::string& bus_address, bool with_watcher,
                                                  bool notifications) {
    // The host is made before anything can fail. Each early null return below destroys it, and the
    // destructor copes with any fields still unset.
    std::unique_ptr<FakeTrayHost> host(new FakeTrayHost);
    host->bus_ = connect_to_bus(bus_address);
    if (!host->bus_) return nullptr;
    // Keeps a closed or lost connection from ending the whole test process.
    g_dbus_connection_set_exit_on_close(host->bus_, FALSE);
    host->serve_notifications_ = notifications;
    host->context_ = g_main_context_new();
    host->loop_ = g_main_loop_new(host->context_, FALSE);
    // The raw pointer stays valid for the thread's whole life because the destructor joins the
    // thread before the object goes.
    host->thread_ = std::thread([raw = host.get()] { raw->serve(); });
    {
        std::unique_lock lock(host->mutex_);
        // Waits until serve has registered the objects, so once a name below is claimed, any peer
        // that finds the name also finds the objects behind it.
        host->changed_.wait(lock, [&] { return host->ready_; });
    }
    // A null return here still runs the destructor, which stops the serving thread started above.
    if (notifications && !request_name(host->bus_, kNotificationsName)) return nullptr;
    if (with_watcher && !host->own_watcher()) return nullptr;
    return host;
}

FakeTrayHost::~FakeTrayHost() {
    if (loop_) {
        // The quit is posted to the serving context so it runs on the serving thread inside
        // g_main_loop_run; joining without it would wait forever.
        g_main_context_invoke(context_, [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        }, loop_);
    }
    if (thread_.joinable()) thread_.join();
    // Registrations kept under WatcherReply::Never are released only after the loop has stopped,
    // so no handler can append to the vector meanwhile.
    for (GDBusMethodInvocation* call : unanswered_) g_object_unref(call);
    if (bus_) {
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    if (loop_) g_main_loop_unref(loop_);
    if (context_) g_main_context_unref(context_);
}

// Runs on the serving thread. Pushing context_ as thread default before registering makes GDBus
// dispatch method_call and get_property for these objects on this thread, inside g_main_loop_run
// below.
void FakeTrayHost::serve() {
    g_main_context_push_thread_default(context_);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    // Static so it outlives this call, since registration keeps the pointer. Both objects share
    // it, and the handlers tell their methods apart by name alone.
    static const GDBusInterfaceVTable vtable{&FakeTrayHost::method_call, &FakeTrayHost::get_property, nullptr, {}};
    g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    if (serve_notifications_)
        g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications", node->interfaces[1], &vtable, this,
                                          nullptr, nullptr);
    g_dbus_node_info_unref(node);
    {
        std::lock_guard lock(mutex_);
        // ready_ is set under the mutex and notified afterwards, so start's wait predicate cannot
        // miss the change.
        ready_ = true;
    }
    changed_.notify_all();
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
}

// Same rules as request_name: false when another connection already owns the watcher name.
bool FakeTrayHost::own_watcher() { return request_name(bus_, kWatcherName); }

void FakeTrayHost::set_watcher_reply(WatcherReply reply) {
    std::lock_guard lock(mutex_);
    watcher_reply_ = reply;
}

void FakeTrayHost::set_host_registered(bool registered) {
    {
        std::lock_guard lock(mutex_);
        host_registered_ = registered;
    }
    g_dbus_connection_emit_signal(bus_, nullptr, "/StatusNotifierWatcher", kWatcherName,
                                  registered ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered",
                                  nullptr, nullptr);
    // Flushes so the signal has left this connection before the call returns, letting a test check
    // an item's reaction right after.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

void FakeTrayHost::set_notify_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    notify_delay_ = delay;
}

// Gives the watcher name back. The answer, failure included, is ignored, so a test can call this
// for a name it no longer owns.
void FakeTrayHost::release_watcher() {
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ReleaseName",
                                                  g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
}

// Runs on the serving thread for every method call to either object. The interface is ignored, so
// dispatch goes by method name alone, and any method not named below, such as
// RegisterStatusNotifierHost or CloseNotification, gets an empty success reply.
void FakeTrayHost::method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                               const gchar* method, GVariant* args, GDBusMethodInvocation* invocation,
                               gpointer data) {
    auto* self = static_cast<FakeTrayHost*>(data);
    const std::string name(method);
    if (name == "RegisterStatusNotifierItem") {
        const gchar* service = nullptr;
        // "&s" borrows the string from args, so it is copied into the Registration before the
        // handler returns.
        g_variant_get(args, "(&s)", &service);
        WatcherReply reply;
        {
            std::lock_guard lock(self->mutex_);
            // Recorded before the answer is chosen, so a registration shows up whatever the
            // configured reply.
            self->registrations_.push_back({service, sender});
            reply = self->watcher_reply_;
        }
        self->changed_.notify_all();
        // Accept and Refuse answer now. Never keeps the invocation, with the reference the handler
        // was given, in unanswered_, so the caller gets no answer while the host lives.
        if (reply == WatcherReply::Accept)
            g_dbus_method_invocation_return_value(invocation, nullptr);
        else if (reply == WatcherReply::Refuse)
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                       "the tray is full");
        else
            self->unanswered_.push_back(invocation);  // the handler owns it: released at the end
    } else if (name == "Notify") {
        const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        guint32 replaces = 0;
        // Arguments are read by position in the order of the Notify signature in kXml. The strings
        // are borrowed from args and copied into the record under the lock.
        g_variant_get_child(args, 0, "&s", &app);
        g_variant_get_child(args, 1, "u", &replaces);
        g_variant_get_child(args, 2, "&s", &icon);
        g_variant_get_child(args, 3, "&s", &summary);
        g_variant_get_child(args, 4, "&s", &body);
        guint32 id;
        std::chrono::milliseconds delay;
        {
            std::lock_guard lock(self->mutex_);
            self->notifications_.push_back({app, summary, body, std::chrono::steady_clock::now()});
            // Ids are 1-based positions in the record list: the third Notify call gets id 3.
            id = static_cast<guint32>(self->notifications_.size());
            delay = self->notify_delay_;
        }
        self->changed_.notify_all();
        if (delay.count() == 0) {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
        } else {
            // Answered later by the serving loop; a host that ends first drops the answer.
            struct Later {
                GDBusMethodInvocation* call;
                guint32 id;
            };
            // Later carries the invocation and id to a timeout on context_, so the reply goes out
            // on the serving thread after the delay. For example, with set_notify_delay(300ms) the
            // caller is answered about 300 ms after its call was recorded.
            GSource* later = g_timeout_source_new(static_cast<guint>(delay.count()));
            g_source_set_callback(
                later,
                [](gpointer data) {
                    auto* l = static_cast<Later*>(data);
                    // Answering hands the invocation's reference to GDBus, so call is cleared to
                    // keep the destroy function below from releasing it a second time.
                    g_dbus_method_invocation_return_value(l->call, g_variant_new("(u)", l->id));
                    l->call = nullptr;
                    return G_SOURCE_REMOVE;
                },
                new Later{invocation, id},
                [](gpointer data) {
                    // Runs when the source goes: either after it fired, or unfired when the host
                    // ends first. Only in the unfired case is the invocation still held here.
                    auto* l = static_cast<Later*>(data);
                    if (l->call) g_object_unref(l->call);
                    delete l;
                });
            g_source_attach(later, self->context_);
            // Drops this function's reference; the attached context keeps the source alive until
            // it fires or the context goes.
            g_source_unref(later);
        }
    } else if (name == "GetCapabilities") {
        // Advertises support for body text only.
        const gchar* caps[] = {"body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "test", "1", "1.2"));
    } else {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

// Anything other than the two properties named falls through to the item list, which is how
// RegisteredStatusNotifierItems is served. Services appear in registration order, duplicates
// included.
GVariant* FakeTrayHost::get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* property, GError**, gpointer data) {
    auto* self = static_cast<FakeTrayHost*>(data);
    const std::string name(property);
    // The lock is held while reading because host_registered_ is written from test threads.
    std::lock_guard lock(self->mutex_);
    if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(self->host_registered_);
    if (name == "ProtocolVersion") return g_variant_new_int32(0);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const auto& r : self->registrations_) g_variant_builder_add(&items, "s", r.service.c_str());
    return g_variant_builder_end(&items);
}

std::vector<FakeTrayHost::Registration> FakeTrayHost::wait_for_registrations(std::size_t count,
                                                                             std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Returns whatever has arrived when the wait ends, so after the limit passes the vector may
    // hold fewer than count entries; callers check its size. The predicate is checked first, so
    // records already there return at once.
    changed_.wait_for(lock, limit, [&] { return registrations_.size() >= count; });
    return registrations_;
}

std::vector<FakeTrayHost::Notification> FakeTrayHost::wait_for_notifications(std::size_t count,
                                                                             std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return notifications_.size() >= count; });
    return notifications_;
}

std::vector<FakeTrayHost::Registration> FakeTrayHost::registrations() {
    std::lock_guard lock(mutex_);
    return registrations_;
}

std::vector<FakeTrayHost::Notification> FakeTrayHost::notifications() {
    std::lock_guard lock(mutex_);
    return notifications_;
}

GVariant* FakeTrayHost::call(const std::string& service, const char* path, const char* interface,
                             const char* method, GVariant* args, const char* reply_type) {
    // A null reply_type accepts any reply signature. The result is null on error or after
    // kTimeoutMs, and the caller owns a non-null reply.
    return g_dbus_connection_call_sync(bus_, service.c_str(), path, interface, method, args,
                                       reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                                       kTimeoutMs, nullptr, nullptr);
}

GVariant* FakeTrayHost::item_property(const std::string& service, const char* name) {
    GVariant* reply = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    // Properties.Get wraps the value in a variant; this unwraps it, giving for "Menu" the object
    // path itself.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

bool FakeTrayHost::activate(const std::string& service, int x, int y) {
    GVariant* reply = call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                           g_variant_new("(ii)", x, y), nullptr);
    if (reply) g_variant_unref(reply);
    // True only when the item answered without error; the reply's content is ignored.
    return reply != nullptr;
}

bool FakeTrayHost::context_menu(const std::string& service, int x, int y) {
    GVariant* reply = call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ContextMenu",
                           g_variant_new("(ii)", x, y), nullptr);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
}

namespace {

// Empty when the item has no Menu property or the call fails. g_variant_get_string accepts both
// object-path and string values.
std::string menu_path(FakeTrayHost& host, const std::string& service) {
    GVariant* path = host.item_property(service, "Menu");
    if (!path) return {};
    std::string text = g_variant_get_string(path, nullptr);
    g_variant_unref(path);
    return text;
}

}  // namespace

// Asks for the whole layout from root id 0 with depth -1 and no property filter, then lists only
// the root's direct children; deeper submenus are not walked.
std::vector<FakeTrayHost::MenuEntry> FakeTrayHost::menu(const std::string& service) {
    const std::string path = menu_path(*this, service);
    if (path.empty()) return {};
    const gchar* no_names[] = {nullptr};
    GVariant* reply = call(service, path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii^as)", 0, -1, no_names), "(u(ia{sv}av))");
    if (!reply) return {};
    std::vector<MenuEntry> entries;
    // The reply is (revision, layout). Child 1 is the root layout (id, properties, children), and
    // its child 2 is the array of boxed children.
    GVariant* root = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0, n = g_variant_n_children(children); i < n; ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        // These are the defaults when an entry omits a property: empty label, enabled and visible,
        // no shortcut. An entry whose only property is {"label": "Quit"} comes out as (id, "Quit",
        // true, true, false).
        MenuEntry entry{0, "", true, true, false};
        GVariant* props = nullptr;
        g_variant_get_child(child, 0, "i", &entry.id);
        props = g_variant_get_child_value(child, 1);
        GVariantDict dict;
        g_variant_dict_init(&dict, props);
        const gchar* label = nullptr;
        // The label is borrowed from the dict and copied into the std::string before the dict is
        // cleared.
        if (g_variant_dict_lookup(&dict, "label", "&s", &label)) entry.label = label;
        gboolean flag;
        if (g_variant_dict_lookup(&dict, "enabled", "b", &flag)) entry.enabled = flag;
        if (g_variant_dict_lookup(&dict, "visible", "b", &flag)) entry.visible = flag;
        entry.shortcut = g_variant_dict_contains(&dict, "shortcut");
        g_variant_dict_clear(&dict);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
        entries.push_back(entry);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return entries;
}

bool FakeTrayHost::click_menu(const std::string& service, int id) {
    const std::string path = menu_path(*this, service);
    if (path.empty()) return false;
    // Sends the dbusmenu "clicked" event for id with an int32 0 payload and timestamp 0. The
    // result is true when the item answered without error.
    GVariant* reply = call(service, path.c_str(), "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
}

bool FakeTrayHost::has_owner(const std::string& name) {
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           g_variant_new("(s)", name.c_str()), "(b)");
    // False both when the name is free and when the question itself fails.
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

}  // namespace mirovane::test
