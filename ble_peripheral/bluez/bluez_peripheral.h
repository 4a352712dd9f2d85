#pragma once
// The peripheral over the system Bluetooth daemon (BlueZ) on D-Bus: a GATT application
// with the added services, an LE advertisement of them, the first adapter's power and its
// changes, and notifications through the characteristics' cached values.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ble_peripheral/peripheral.h"

namespace ble_peripheral {

struct BluezOptions {
    // The bus to use in place of the system bus (tests).
    std::optional<std::string> bus_address;
    // One warning line, without its newline (a central whose ATT MTU cuts frames).
    std::function<void(std::string_view)> log;
    // Given, once the peripheral is open, the step that takes the application and the
    // advertisement back from the daemon; the helper runs it on its exit path. It does
    // nothing once the peripheral is gone, which does the same.
    std::function<void(std::function<void()> step)> on_exit;
};

// Opening fails only without a bus or when the bus refuses us; without the daemon or an
// adapter it opens, reports the radio as off and starts when an adapter appears.
PeripheralOpener bluez_opener(BluezOptions options = {});

}  // namespace ble_peripheral
