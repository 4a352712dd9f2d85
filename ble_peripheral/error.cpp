#include "ble_peripheral/error.h"

namespace ble_peripheral {

namespace {
constexpr std::string_view kLibraryName = "BlePeripheral";
}

PeripheralError bluez_error(std::string_view code, std::string_view detail) {
    PeripheralError e;
    e.message = "D-Bus error: " + std::string(code);
    e.detail = std::string(detail);
    e.summary = e.message + ": " + e.detail;
    e.kind = PeripheralErrorKind::Bluez;
    return e;
}

PeripheralError layer_error(std::string_view text) { return bluez_error("com.tolvery.mirovane.Error.Failed", text); }

std::string_view kind_name(PeripheralErrorKind kind) {
    switch (kind) {
        case PeripheralErrorKind::Bluez: return "Bluez";
        case PeripheralErrorKind::CoreBluetooth: return "CoreBluetooth";
        case PeripheralErrorKind::Windows: return "Windows";
        case PeripheralErrorKind::PermissionDenied: return "PermissionDenied";
        case PeripheralErrorKind::ChannelError: return "ChannelError";
    }
    return "Unknown";
}

std::string display(const PeripheralError& error) {
    std::string out = "**";
    out += kLibraryName;
    out += ' ';
    out += kind_name(error.kind);
    out += " Error**\n\n\t";
    out += error.message;
    out += ":\n\t\t";
    out += error.detail;
    return out;
}

}  // namespace ble_peripheral
