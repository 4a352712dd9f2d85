#pragma once
// Small GLib/GDBus helpers for the system Bluetooth daemon backend: owning handles, one
// asynchronous method call with a C++ callback, error conversion, request options.
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ble_peripheral/error.h"
#include "ble_peripheral/gatt.h"
#include "platform/linux/glib/glib_ptr.h"

namespace ble_peripheral::bluez {

inline constexpr const char* kBluezName = "org.bluez";

template <class T>
using ObjectPtr = mirovane::GObjectPtr<T>;

using VariantPtr = mirovane::GVariantPtr;

using ErrorPtr = mirovane::GErrorPtr;

// The D-Bus error name (or the GLib domain and code) and the message.
PeripheralError error_from(const GError* error);
// The D-Bus error name of a remote error; empty for local failures.
std::string error_name(const GError* error);

// One asynchronous call; `done` gets the reply or the error on the calling thread's
// main context. `params` is consumed when floating.
void call(GDBusConnection* connection, const std::string& path, const char* interface, const char* method,
          GVariant* params, GCancellable* cancellable,
          std::function<void(VariantPtr reply, ErrorPtr error)> done, int timeout_ms = -1);

GVariant* byte_array(const Bytes& bytes);  // floating "ay"
Bytes bytes_of(GVariant* ay);

// Options of ReadValue and WriteValue.
struct RequestOptions {
    std::uint64_t offset = 0;
    std::string device;            // the central's object path, when given
    std::optional<std::uint16_t> mtu;
};
RequestOptions request_options(GVariant* dict);

// "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF" -> "aa:bb:cc:dd:ee:ff"; empty for anything else.
std::string client_id(std::string_view device_path);

}  // namespace ble_peripheral::bluez
