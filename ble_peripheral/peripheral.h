#pragma once
// The GATT peripheral as its one owner uses it: open once, check the radio, add a
// service, advertise it, and notify characteristic values. Everything the radio and the
// centrals do comes back as PeripheralEvents (events.h).
//
// Every operation may be abandoned half-way: cancelling the awaiting coroutine (a timer
// raced against it) ends the operation promptly, drops its unfinished work and leaves the
// Peripheral as it was. Operations run one at a time, on the owner's coroutine.
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>

#include "ble_peripheral/error.h"
#include "ble_peripheral/events.h"
#include "ble_peripheral/gatt.h"

namespace ble_peripheral {

class Peripheral {
public:
    virtual ~Peripheral() = default;

    // The adapter's radio is on; fails when there is no adapter.
    virtual boost::asio::awaitable<PResult<bool>> is_powered() = 0;
    // Publishes the service; a service with a UUID already added replaces the first.
    virtual boost::asio::awaitable<PResult<void>> add_service(BleService service) = 0;
    // Advertises the added services; repeating either call is harmless.
    virtual boost::asio::awaitable<PResult<void>> start_advertising() = 0;
    virtual boost::asio::awaitable<PResult<void>> stop_advertising() = 0;
    // Notifies every central subscribed to the characteristic; fails with
    // "Characteristic not found" for a UUID no added service holds. No per-central result.
    virtual boost::asio::awaitable<PResult<void>> update_characteristic(Uuid characteristic, Bytes value) = 0;
};

// Opens the peripheral, handing it the sending end of the owner's event queue. Fails when
// the system's Bluetooth service cannot be reached at all; without an adapter it opens
// and reports the radio once one appears.
using PeripheralOpener =
    std::function<boost::asio::awaitable<PResult<std::unique_ptr<Peripheral>>>(EventSender events)>;

}  // namespace ble_peripheral
