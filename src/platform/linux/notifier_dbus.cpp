#include "platform/linux/notifier_dbus.h"

#include <gio/gio.h>
#include <unistd.h>

#include <string>

#include "platform/linux/glib/glib_ptr.h"

namespace mirovane {
namespace {

constexpr char kAppName[] = "Mirovane";

// The call is made here rather than through libnotify, whose call waits for the bus's
// default of 25 seconds and cannot be given a shorter limit.
class DbusNotifier final : public Notifier {
public:
    Result<void> show(const std::string& title, const std::string& body) override {
        GError* raw = nullptr;
        GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
        if (!bus) {
            GErrorPtr error(raw);
            return err("notifications cannot reach the session bus: " + std::string(error->message));
        }
        // Title and body as plain text; everything else the server's defaults. The sender's
        // process lets the server tie the notification to the program.
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "sender-pid", g_variant_new_int64(::getpid()));
        const gchar* no_actions[] = {nullptr};
        GVariant* args = g_variant_new("(susss^asa{sv}i)", kAppName, 0u, "", title.c_str(), body.c_str(), no_actions,
                                       &hints, -1);
        // The server may be started for this call (bus activation).
        GVariantPtr reply(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.Notifications",
                                                      "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                                      "Notify", args, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                                                      static_cast<int>(kNotifyCallLimit.count()), nullptr, &raw));
        if (reply) return {};
        GErrorPtr error(raw);
        return err("the notification could not be shown: " + std::string(error ? error->message : "unknown failure"));
    }
};

}  // namespace

std::shared_ptr<Notifier> make_dbus_notifier() { return std::make_shared<DbusNotifier>(); }

}  // namespace mirovane
