#pragma once
// The Bluetooth LE transport: one task that waits for the Bluetooth switch, opens the GATT
// peripheral, checks the radio, publishes the service, advertises while the radio and the
// switch are on, keeps `ble_status` up to date, answers reads and writes, and carries the
// sessions of up to four links. It serves four sources one item at a time, choosing at
// random among those ready: the radio tick, the peripheral's events (taken from the
// centrals in turn, ble_peripheral/events.h), the links' outgoing messages and the switch
// requests.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "ble/ble_links.h"
#include "ble_peripheral/peripheral.h"
#include "core/async_queue.h"
#include "session/session_context.h"

namespace mirovane {

struct BleTiming {
    std::chrono::steady_clock::duration step_timeout = std::chrono::seconds(4);
    int power_tries = 25;
    std::chrono::steady_clock::duration power_pause = std::chrono::milliseconds(200);
    std::chrono::steady_clock::duration tick = std::chrono::seconds(2);
    std::chrono::steady_clock::duration notify_pause = std::chrono::milliseconds(12);
};

struct BleDeps {
    ble_peripheral::PeripheralOpener open_peripheral;
    BleLog log;                         // one line, without its newline
    BleTiming timing;
    BleSessionRunner run_session;       // default: run_session on the task's context
    std::optional<std::uint32_t> seed;  // of the choice among ready sources
};

// Ends only when the switch queue closes while Bluetooth is switched off, when the
// peripheral cannot be opened ("bluetooth unavailable: ...") or when the service cannot be
// added ("bluetooth service failed: ..."); the status is then "unavailable" and every
// later request on the switch queue fails.
boost::asio::awaitable<void> ble_task(std::shared_ptr<const SessionContext> ctx, QueueReceiver<bool> control,
                                      BleDeps deps);

}  // namespace mirovane
