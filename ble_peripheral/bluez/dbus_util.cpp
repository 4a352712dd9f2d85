#include "ble_peripheral/bluez/dbus_util.h"

#include <cctype>

namespace ble_peripheral::bluez {

PeripheralError error_from(const GError* error) {
    if (!error) return layer_error("unknown failure");
    std::string code;
    if (gchar* remote = g_dbus_error_get_remote_error(error)) {
        code = remote;
        g_free(remote);
    } else {
        code = std::string(g_quark_to_string(error->domain)) + "." + std::to_string(error->code);
    }
    // The bus prefixes remote messages with "GDBus.Error:<name>: "; the name is in code.
    GError* copy = g_error_copy(error);
    g_dbus_error_strip_remote_error(copy);
    std::string message = copy->message ? copy->message : "";
    g_error_free(copy);
    return bluez_error(code, message);
}

std::string error_name(const GError* error) {
    std::string name;
    if (!error) return name;
    if (gchar* remote = g_dbus_error_get_remote_error(error)) {
        name = remote;
        g_free(remote);
    }
    return name;
}

namespace {
struct CallState {
    std::function<void(VariantPtr, ErrorPtr)> done;
};
}  // namespace

void call(GDBusConnection* connection, const std::string& path, const char* interface, const char* method,
          GVariant* params, GCancellable* cancellable, std::function<void(VariantPtr, ErrorPtr)> done,
          int timeout_ms) {
    if (!connection) {
        done(nullptr, ErrorPtr(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "not connected to the bus")));
        return;
    }
    auto* state = new CallState{std::move(done)};
    g_dbus_connection_call(
        connection, kBluezName, path.c_str(), interface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, timeout_ms,
        cancellable,
        [](GObject* source, GAsyncResult* result, gpointer p) {
            std::unique_ptr<CallState> s(static_cast<CallState*>(p));
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            s->done(VariantPtr(reply), ErrorPtr(error));
        },
        state);
}

GVariant* byte_array(const Bytes& bytes) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
}

Bytes bytes_of(GVariant* ay) {
    gsize n = 0;
    auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(ay, &n, 1));
    return Bytes(data, data + n);
}

RequestOptions request_options(GVariant* dict) {
    RequestOptions o;
    guint16 u16 = 0;
    const gchar* text = nullptr;
    if (g_variant_lookup(dict, "offset", "q", &u16)) o.offset = u16;
    if (g_variant_lookup(dict, "device", "&o", &text)) o.device = text;
    if (g_variant_lookup(dict, "mtu", "q", &u16)) o.mtu = u16;
    return o;
}

std::string client_id(std::string_view device_path) {
    auto slash = device_path.rfind('/');
    if (slash == std::string_view::npos) return {};
    auto name = device_path.substr(slash + 1);
    if (name.substr(0, 4) != "dev_" || name.size() != 4 + 17) return {};
    std::string out;
    auto mac = name.substr(4);
    for (std::size_t i = 0; i < mac.size(); ++i) {
        const char c = mac[i];
        if (i % 3 == 2) {
            if (c != '_') return {};
            out += ':';
        } else if (std::isxdigit(static_cast<unsigned char>(c))) {
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else {
            return {};
        }
    }
    return out;
}

}  // namespace ble_peripheral::bluez
