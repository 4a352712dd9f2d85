#include "platform/linux/tray_sni.h"
#include "platform/linux/glib/glib_ptr.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/stderr_line.h"

namespace mirovane {
namespace {

constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
// A watcher that does not answer within this time counts as absent.
constexpr int kCallTimeoutMs = 3000;

constexpr char kItemXml[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

using ErrorPtr = GErrorPtr;
using VariantPtr = GVariantPtr;
template <class T>
using ObjectPtr = GObjectPtr<T>;
struct NodeInfoUnref {
    void operator()(GDBusNodeInfo* n) const { g_dbus_node_info_unref(n); }
};

// The icon as the item's pixmap list: one 32-bit ARGB image, bytes in network order.
GVariant* pixmap_list(const RgbaImage& image) {
    std::vector<std::uint8_t> argb(image.rgba.size());
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        argb[i] = image.rgba[i + 3];
        argb[i + 1] = image.rgba[i];
        argb[i + 2] = image.rgba[i + 1];
        argb[i + 3] = image.rgba[i + 2];
    }
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    g_variant_builder_add_value(
        &list, g_variant_new("(ii@ay)", static_cast<gint32>(image.width), static_cast<gint32>(image.height),
                             g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1)));
    return g_variant_builder_end(&list);
}

GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// One synchronous call; the reply, or nothing when it failed.
VariantPtr call(GDBusConnection* bus, const char* name, const char* path, const char* interface, const char* method,
                GVariant* args, const char* reply_type) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, name, path, interface, method, args,
                                                  reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &raw);
    ErrorPtr error(raw);
    return VariantPtr(reply);
}

class SniTray final : public Tray {
public:
    explicit SniTray(std::function<void(std::string_view)> log) : log_(std::move(log)) {
        if (!log_) log_ = [](std::string_view line) { stderr_line(line); };
    }
    ~SniTray() override { withdraw(); }

    Result<TrayHost> build(const TraySpec& spec, MenuHandler on_menu, EventHandler on_event) override {
        spec_ = spec;
        on_menu_ = std::move(on_menu);
        on_event_ = std::move(on_event);

        GError* raw = nullptr;
        bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
        if (!bus_) {
            // Without a session bus no tray host can show the icon; the popover stays reachable.
            ErrorPtr error(raw);
            return TrayHost::Missing;
        }

        std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> node(g_dbus_node_info_new_for_xml(kItemXml, nullptr));
        static const GDBusInterfaceVTable vtable{&SniTray::method_call, &SniTray::get_property, nullptr, {}};
        object_id_ = g_dbus_connection_register_object(bus_.get(), kItemPath, node->interfaces[0], &vtable, this, nullptr,
                                                       &raw);
        if (object_id_ == 0) {
            ErrorPtr error(raw);
            return err(std::string("cannot offer the tray icon on the session bus: ") + error->message);
        }
        export_menu();

        // A well-known name of the form watchers expect; the unique name if it cannot be had.
        name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
        auto owned = call(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          g_variant_new("(su)", name_.c_str(), 4u /* do not queue */), "(u)");
        guint32 outcome = 0;
        if (owned) g_variant_get(owned.get(), "(u)", &outcome);
        if (outcome == 1 /* primary owner */)
            owns_name_ = true;
        else
            name_ = g_dbus_connection_get_unique_name(bus_.get());

        // Counted as shown while a watcher is there, until it refuses or does not answer.
        host_ = watcher_present() ? TrayHost::Shown : TrayHost::Missing;
        cancel_.reset(g_cancellable_new());
        // Registered from the loop, once the menu server (which joins the bus on the loop's
        // next turn) can answer a host that reads the menu at once; and again with every
        // watcher that appears later.
        watch_id_ = g_bus_watch_name_on_connection(
            bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, &SniTray::watcher_appeared,
            &SniTray::watcher_vanished, this, nullptr);
        // The host, the panel that draws the items, can come and go while the watcher stays.
        host_signals_ = g_dbus_connection_signal_subscribe(bus_.get(), kWatcherName, kWatcherName, nullptr,
                                                           kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                           &SniTray::watcher_signal, this, nullptr);
        return host_;
    }

    void on_host_change(HostHandler handler) override { on_host_ = std::move(handler); }

    void withdraw() override {
        if (popup_) {
            gtk_widget_destroy(popup_);
            g_object_unref(popup_);
            popup_ = nullptr;
        }
        if (!bus_) return;
        // Replies still on their way find nothing to report to.
        if (cancel_) g_cancellable_cancel(cancel_.get());
        if (watch_id_) g_bus_unwatch_name(watch_id_);
        if (host_signals_) g_dbus_connection_signal_unsubscribe(bus_.get(), host_signals_);
        if (object_id_) g_dbus_connection_unregister_object(bus_.get(), object_id_);
        watch_id_ = host_signals_ = object_id_ = 0;
        // The server takes the menu off the bus as it goes.
        menu_server_.reset();
        menu_root_.reset();
        if (owns_name_)
            (void)call(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                       g_variant_new("(s)", name_.c_str()), "(u)");
        owns_name_ = false;
        g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
        bus_.reset();
    }

private:
    struct MenuTarget {
        SniTray* tray;
        std::string id;
    };

    void export_menu() {
        menu_server_.reset(dbusmenu_server_new(kMenuPath));
        menu_root_.reset(dbusmenu_menuitem_new());
        for (const TrayMenuItem& item : spec_.menu) {
            DbusmenuMenuitem* entry = dbusmenu_menuitem_new();
            dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, item.text.c_str());
            dbusmenu_menuitem_property_set_bool(entry, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
            dbusmenu_menuitem_property_set_bool(entry, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
            targets_.push_back(std::make_unique<MenuTarget>(MenuTarget{this, item.id}));
            g_signal_connect(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                             G_CALLBACK(+[](DbusmenuMenuitem*, guint, gpointer data) {
                                 auto* target = static_cast<MenuTarget*>(data);
                                 if (target->tray->on_menu_) target->tray->on_menu_(target->id);
                             }),
                             targets_.back().get());
            dbusmenu_menuitem_child_append(menu_root_.get(), entry);
            g_object_unref(entry);
        }
        dbusmenu_server_set_root(menu_server_.get(), menu_root_.get());
    }

    // Whether a watcher owns its name now. Whether it takes the item is learnt later.
    bool watcher_present() {
        return static_cast<bool>(call(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "GetNameOwner", g_variant_new("(s)", kWatcherName), "(s)"));
    }

    void set_host(TrayHost host) {
        if (host == host_) return;
        host_ = host;
        if (on_host_) on_host_(host);
    }

    // What an asynchronous call to the watcher `owner` carries along.
    struct Pending {
        SniTray* tray;
        std::string owner;
    };
    // The reply to such a call (`data`, taken over here), and the tray to tell of it; none
    // when the tray was withdrawn meanwhile or another watcher has taken the name since.
    static SniTray* current(GObject* source, GAsyncResult* result, gpointer data, VariantPtr& reply, ErrorPtr& error) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* raw = nullptr;
        reply.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
        error.reset(raw);
        if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return nullptr;
        return pending->tray->registered_with_ == pending->owner ? pending->tray : nullptr;
    }

    static void watcher_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer data) {
        auto* self = static_cast<SniTray*>(data);
        if (self->registered_with_ == owner) return;
        self->registered_with_ = owner;
        self->taken_ = false;
        g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", self->name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                               kCallTimeoutMs, self->cancel_.get(), &SniTray::registered, new Pending{self, owner});
    }

    // A refused or unanswered registration is said once; the next watcher gets the item again.
    static void registered(GObject* source, GAsyncResult* result, gpointer data) {
        VariantPtr reply;
        ErrorPtr error;
        SniTray* self = current(source, result, data, reply, error);
        if (!self) return;
        if (error) {
            self->log_(std::string("the system tray did not take the icon: ") + error->message +
                       " (it is offered again when the tray restarts)");
            self->set_host(TrayHost::Missing);
            return;
        }
        self->taken_ = true;
        self->ask_for_host();
    }

    // A watcher without a host to draw the item shows nothing.
    void ask_for_host() {
        g_dbus_connection_call(bus_.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                               G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, cancel_.get(),
                               &SniTray::host_answered, new Pending{this, registered_with_});
    }

    // A host registered or left: asked again, since another host may still be there. Only a
    // watcher that took the item can show it.
    static void watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                               GVariant*, gpointer data) {
        auto* self = static_cast<SniTray*>(data);
        const std::string_view signal(name);
        if (signal != "StatusNotifierHostRegistered" && signal != "StatusNotifierHostUnregistered") return;
        if (self->taken_) self->ask_for_host();
    }

    static void host_answered(GObject* source, GAsyncResult* result, gpointer data) {
        VariantPtr reply;
        ErrorPtr error;
        SniTray* self = current(source, result, data, reply, error);
        if (!self) return;
        bool shown = true;  // a watcher without the property still hosts
        if (reply) {
            GVariant* value = nullptr;
            g_variant_get(reply.get(), "(v)", &value);
            VariantPtr held(value);
            shown = !g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(value);
        }
        self->set_host(shown ? TrayHost::Shown : TrayHost::Missing);
    }

    static void watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<SniTray*>(data);
        self->registered_with_.clear();
        self->taken_ = false;
        self->set_host(TrayHost::Missing);
    }

    // The same menu, popped up by the item itself where the host asks (for hosts that do
    // not draw the exported menu). Only with a display.
    void popup_menu(int x, int y) {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return;
        if (!popup_) {
            popup_ = gtk_menu_new();
            g_object_ref_sink(popup_);
            for (const auto& target : targets_) {
                const auto& item = *std::find_if(spec_.menu.begin(), spec_.menu.end(),
                                                 [&](const TrayMenuItem& m) { return m.id == target->id; });
                GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
                g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                                     auto* t = static_cast<MenuTarget*>(data);
                                     if (t->tray->on_menu_) t->tray->on_menu_(t->id);
                                 }),
                                 target.get());
                gtk_menu_shell_append(GTK_MENU_SHELL(popup_), entry);
                gtk_widget_show(entry);
            }
        }
        // The host gives root-window pixels; GTK places in application pixels.
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
        const int scale = monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
        popup_at_ = {x / scale, y / scale};
        // At a point of the screen, with no widget or event to anchor to: only the older
        // call places a menu there.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_menu_popup(
            GTK_MENU(popup_), nullptr, nullptr,
            +[](GtkMenu*, gint* px, gint* py, gboolean* push_in, gpointer data) {
                const auto* at = static_cast<GdkPoint*>(data);
                *px = at->x;
                *py = at->y;
                *push_in = TRUE;
            },
            &popup_at_, 0, GDK_CURRENT_TIME);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }

    static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                            GVariant* args, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<SniTray*>(data);
        const std::string_view name(method);
        std::optional<TrayButton> button;
        if (name == "Activate") button = TrayButton::Left;
        if (name == "ContextMenu") button = TrayButton::Right;
        if (name == "SecondaryActivate") button = TrayButton::Middle;
        gint32 x = 0, y = 0;
        if (button) g_variant_get(args, "(ii)", &x, &y);
        // Answered first: the host never waits for the window work.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (!button) return;
        if (*button == TrayButton::Right) self->popup_menu(x, y);
        if (!self->on_event_) return;
        // The host gives the pointer's position on the icon, in root-window pixels; (0, 0)
        // is what hosts send that know no position.
        std::optional<std::array<double, 4>> rect;
        if (x != 0 || y != 0) rect = std::array<double, 4>{double(x), double(y), 1.0, 1.0};
        self->on_event_(TrayEvent{TrayEvent::Kind::Click, *button, ButtonState::Up, rect});
    }

    static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                  GError** error, gpointer data) {
        auto* self = static_cast<SniTray*>(data);
        const std::string_view name(property);
        const TraySpec& spec = self->spec_;
        if (name == "Category") return g_variant_new_string("ApplicationStatus");
        if (name == "Id") return g_variant_new_string(spec.id.c_str());
        if (name == "Title") return g_variant_new_string(spec.title.c_str());
        if (name == "Status") return g_variant_new_string("Active");
        if (name == "WindowId") return g_variant_new_int32(0);
        if (name == "IconPixmap") return pixmap_list(spec.icon);
        if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
        if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" ||
            name == "AttentionIconName" || name == "AttentionMovieName")
            return g_variant_new_string("");
        if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), spec.tooltip.c_str(), "");
        if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (name == "Menu") return g_variant_new_object_path(kMenuPath);
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No such property: %s", property);
        return nullptr;
    }

    TraySpec spec_;
    MenuHandler on_menu_;
    EventHandler on_event_;
    ObjectPtr<GDBusConnection> bus_;
    guint object_id_ = 0;
    guint watch_id_ = 0;
    ObjectPtr<DbusmenuServer> menu_server_;
    ObjectPtr<DbusmenuMenuitem> menu_root_;
    std::vector<std::unique_ptr<MenuTarget>> targets_;
    std::string name_;
    bool owns_name_ = false;
    std::string registered_with_;  // unique name of the watcher that has the item, or is asked to take it
    bool taken_ = false;           // that watcher has taken the item
    guint host_signals_ = 0;
    TrayHost host_ = TrayHost::Missing;
    HostHandler on_host_;
    ObjectPtr<GCancellable> cancel_;
    std::function<void(std::string_view)> log_;
    GtkWidget* popup_ = nullptr;  // the menu popped up on ContextMenu
    GdkPoint popup_at_{};
};

}  // namespace

std::shared_ptr<Tray> make_sni_tray(std::function<void(std::string_view)> log) {
    return std::make_shared<SniTray>(std::move(log));
}

}  // namespace mirovane
