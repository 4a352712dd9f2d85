/*
 * Lets a later start bring the running helper's window forward over D-Bus, and lets that later
 * start ask for it. `serve` creates a GLib loop once and, on its thread, connects to the bus,
 * registers the object described by kXml and requests the identifier as its bus name. Incoming
 * Activate calls hand the show callback to `spawn_thread`; if `on_activate` has not set one yet,
 * they leave a pending flag for it to replay. `activate_running` opens its own connection and
 * calls Activate, retrying while the name has no owner. `mutex_` guards `show_`, `pending_` and
 * the creation of `loop_`.
 */
#include "platform/linux/helper_activation_dbus.h"

#include <gio/gio.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "config/app_identity.h"
#include "core/thread.h"
#include "platform/helper_activation.h"
#include "platform/linux/glib/bus_connect.h"
#include "platform/linux/glib/glib_loop.h"
#include "platform/linux/glib/glib_ptr.h"

namespace mirovane {
namespace {

constexpr char kPath[] = "/com/tolvery/mirovane/helper";
constexpr char kInterface[] = "org.freedesktop.Application";
constexpr char kXml[] = R"xml(<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg type="a{sv}" name="platform_data" direction="in"/></method>
    <method name="Open">
      <arg type="as" name="uris" direction="in"/><arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
    <method name="ActivateAction">
      <arg type="s" name="action_name" direction="in"/><arg type="av" name="parameter" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
  </interface>
</node>)xml";
// A bus that does not take the connection within this time counts as absent.
constexpr std::chrono::milliseconds kConnectLimit{5000};
constexpr int kCallTimeoutMs = 5000;
// How long a later start waits for the running helper's name, which it takes a moment
// after its start.
constexpr std::chrono::milliseconds kNameWait{3000};

struct NodeInfoUnref {
    void operator()(GDBusNodeInfo* n) const { g_dbus_node_info_unref(n); }
};

class DbusHelperActivation final : public HelperActivation {
public:
    explicit DbusHelperActivation(std::optional<std::string> address) : address_(std::move(address)) {}

    void serve() override {
        std::lock_guard lock(mutex_);
        // A second call returns here, so the object is offered at most once per instance.
        if (loop_) return;
        loop_ = std::make_unique<GlibLoop>();
        // The connection may take its time: the start goes on meanwhile.
        loop_->invoke([this] { offer(); });
    }

    void on_activate(std::function<void()> show) override {
        bool run_now = false;
        {
            std::lock_guard lock(mutex_);
            show_ = show;
            // The flag is read and cleared under the lock, so an Activate that came before any
            // callback is replayed once; the callback itself runs outside the lock.
            run_now = std::exchange(pending_, false);
        }
        if (run_now && show) spawn_thread(show);
    }

    Result<void> activate_running() override {
        // Blocks the calling thread for up to kConnectLimit.
        BusConnector connector(private_bus(address_));
        auto outcome = connector.connect(kConnectLimit);
        if (!outcome.connection) return err(outcome.error);
        GDBusConnection* bus = outcome.connection.get();
        const std::string name(kIdentifier);
        const auto deadline = std::chrono::steady_clock::now() + kNameWait;
        for (;;) {
            GError* raw = nullptr;
            // Built anew on each pass because the `@` in the call's format takes this floating
            // value.
            GVariant* no_platform_data = g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
            GVariantPtr reply(g_dbus_connection_call_sync(bus, name.c_str(), kPath, kInterface, "Activate",
                                                          g_variant_new("(@a{sv})", no_platform_data), nullptr,
                                                          G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr,
                                                          &raw));
            GErrorPtr error(raw);
            if (reply) return {};
            // Only these two errors mean the name is not owned yet; any other error returns at
            // once. For example, if the helper takes its name 1.2 s after this starts, about
            // twelve 100 ms retries pass before a reply; if nobody owns it after 3 s, the bus's
            // message is returned.
            const bool not_yet = g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                                 g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
            if (!not_yet || std::chrono::steady_clock::now() >= deadline)
                return err(error && error->message ? error->message : "no answer");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

private:
    // On the loop thread: connects, offers the object, takes the name.
    void offer() {
        BusConnector connector(private_bus(address_));
        auto outcome = connector.connect(kConnectLimit);
        // `bus_` stays empty, and no Activate can reach this instance.
        if (!outcome.connection) return;  // no bus: later starts cannot ask, and say so
        bus_ = std::move(outcome.connection);
        node_.reset(g_dbus_node_info_new_for_xml(kXml, nullptr));
        static const GDBusInterfaceVTable vtable{&DbusHelperActivation::method_call, nullptr, nullptr, {}};
        // `interfaces[0]` is the single org.freedesktop.Application interface that kXml declares;
        // only method calls are handled, with no properties.
        if (!g_dbus_connection_register_object(bus_.get(), kPath, node_->interfaces[0], &vtable, this, nullptr, nullptr))
            return;
        // Not had when a helper of another data folder holds it on this bus: later starts then
        // only say that this one runs.
        const std::string name(kIdentifier);
        // The reply code is not examined; `owned` only releases the reply at the end of the scope.
        GVariantPtr owned(g_dbus_connection_call_sync(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", name.c_str(), 4u /* do not queue */),
                                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                      nullptr, nullptr));
    }

    void activated() {
        std::function<void()> show;
        {
            std::lock_guard lock(mutex_);
            // No callback yet: the activation is remembered for `on_activate`.
            if (!show_) {
                pending_ = true;
                return;
            }
            show = show_;
        }
        spawn_thread(show);
    }

    static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                            GDBusMethodInvocation* invocation, gpointer self) {
        // Open and ActivateAction are declared in kXml but answered with NotSupported.
        if (g_strcmp0(method, "Activate") != 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                       "The helper only shows its window.");
            return;
        }
        static_cast<DbusHelperActivation*>(self)->activated();
        // The caller gets its reply once the callback has been handed off, not once the window is
        // shown.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    const std::optional<std::string> address_;
    std::mutex mutex_;
    GObjectPtr<GDBusConnection> bus_;
    std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> node_;
    std::function<void()> show_;
    // Set by an Activate that arrived before any callback, cleared by `on_activate`.
    bool pending_ = false;
    // Last, so that it ends first: nothing is dispatched to this object after that.
    std::unique_ptr<GlibLoop> loop_;
};

}  // namespace

std::shared_ptr<HelperActivation> make_dbus_helper_activation(std::optional<std::string> address) {
    return std::make_shared<DbusHelperActivation>(std::move(address));
}

}  // namespace mirovane
