#pragma once
// An in-process peripheral for tests. The test holds the FakeRadio: it plays the radio
// (power on or off, reported or not), tells any operation to fail or to stall until it is
// abandoned, reads back what the layer was asked (services, advertising, every
// notification with its time), and plays phones that subscribe, read and write the way
// the system's handlers do. Notifications go to each subscribed phone's own inbox without
// waiting on it, as the system daemon queues them per central.
//
// The phone calls (but write_command) block the calling thread until the owner has
// answered, so they must come from a thread of the test, never from the runtime that runs
// the owner.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ble_peripheral/peripheral.h"
#include "ble_peripheral/subscribers.h"

namespace ble_peripheral {

enum class FakeOp { Open, IsPowered, AddService, StartAdvertising, StopAdvertising, Notify };

class FakeRadio : public std::enable_shared_from_this<FakeRadio> {
public:
    struct Notification {
        std::chrono::steady_clock::time_point at;
        Uuid characteristic;
        Bytes value;
    };

    static std::shared_ptr<FakeRadio> create(bool powered = true);

    // Opens a peripheral bound to this radio (the last one opened receives the phones).
    PeripheralOpener opener();

    // Later calls of `op` fail with `error` (nothing: succeed again).
    void fail(FakeOp op, std::optional<PeripheralError> error);
    // Later calls of `op` take `delay` before they finish (duration::max(): until abandoned).
    void delay(FakeOp op, std::chrono::steady_clock::duration delay);

    // The state is_powered reads, silently; or changed and reported like the radio does.
    void set_powered(bool on);
    void report_power(bool on);

    int calls(FakeOp op) const;
    bool advertising() const;
    std::vector<BleService> services() const;
    std::vector<Notification> notifications() const;

    // Waits until `pred` holds, rechecking after every change the fake sees.
    bool wait_for(const std::function<bool()>& pred,
                  std::chrono::steady_clock::duration limit = std::chrono::seconds(10)) const;

    // Phones.
    void subscribe(const std::string& client, const Uuid& characteristic);
    void unsubscribe(const std::string& client, const Uuid& characteristic);
    // Nothing when the owner's queue is closed or nobody answered within `limit`; a
    // responder dropped unanswered gives UnlikelyError, as the central would see it.
    std::optional<ReadResponse> read(const std::string& client, const Uuid& characteristic, std::uint64_t offset = 0,
                                     std::chrono::steady_clock::duration limit = std::chrono::seconds(10));
    std::optional<WriteResponse> write(const std::string& client, const Uuid& characteristic, Bytes value,
                                       std::uint64_t offset = 0,
                                       std::chrono::steady_clock::duration limit = std::chrono::seconds(10));
    // A write without response: queued without waiting for the owner; false when it was
    // refused (the owner gone, or this central cut with everything it had waiting).
    bool write_command(const std::string& client, const Uuid& characteristic, Bytes value);
    // Notifications this phone received and has not taken yet, oldest first.
    std::vector<Bytes> take_received(const std::string& client);

private:
    friend class FakePeripheral;
    explicit FakeRadio(bool powered) : powered_(powered) {}

    struct OpBehaviour {
        int calls = 0;
        std::optional<PeripheralError> failure;
        std::chrono::steady_clock::duration delay{};
    };

    // Counts the call and gives how it should behave.
    OpBehaviour enter(FakeOp op);
    void changed();  // wakes wait_for; call with mutex_ released
    Uuid service_of(const Uuid& characteristic) const;  // locked by the caller
    void send_event(PeripheralEvent event);              // dropped when the owner is gone
    std::vector<std::string> subscribers_of(const Uuid& characteristic) const;  // locked
    void change_subscribers(const Uuid& characteristic, const std::function<void(std::vector<std::string>&)>& change);
    std::pair<std::shared_ptr<EventSender>, PeripheralRequest> request_from(const std::string& client,
                                                                            const Uuid& characteristic);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_cv_;
    std::uint64_t change_count_ = 0;
    bool powered_;
    bool advertising_ = false;
    std::map<FakeOp, OpBehaviour> ops_;
    std::vector<BleService> services_;
    std::vector<Notification> notifications_;
    std::map<Uuid, std::vector<std::string>> subscribed_;  // characteristic -> clients, in order
    std::map<std::string, std::vector<Bytes>> inboxes_;
    std::weak_ptr<EventSender> events_;
    SubscriberTable subscriber_table_;
};

}  // namespace ble_peripheral
