/*
 * Wraps GIO's blocking D-Bus calls. connect_to_bus opens a client connection that registers with
 * the bus. call_control makes one blocking call to a service's /test object and turns the reply
 * into a string.
 */
#include "support/dbus_client.h"

#include <stdexcept>

namespace mirovane::test {

GDBusConnection* connect_to_bus(const std::string& address) {
    // MESSAGE_BUS_CONNECTION makes GIO send Hello, which gives the connection a unique name so it
    // can address other names.
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    return g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
}

std::string call_control(GDBusConnection* bus, const char* name, const char* interface, const char* method,
                         GVariant* params, int timeout_ms) {
    GError* error = nullptr;
    // No reply type is demanded, so any reply succeeds here; its shape is checked below.
    GVariant* reply = g_dbus_connection_call_sync(bus, name, "/test", interface, method, params, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error);
    if (!reply) {
        std::string message = std::string(method) + ": " + error->message;
        g_error_free(error);
        throw std::runtime_error(message);
    }
    std::string out;
    if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(s)"))) {
        const gchar* text = nullptr;
        // "&s" borrows the text from reply, so it is copied into out before reply is released.
        g_variant_get(reply, "(&s)", &text);
        out = text;
    }
    g_variant_unref(reply);
    return out;
}

}  // namespace mirovane::test
