#pragma once
// The helper's side of the system Bluetooth daemon's GATT and advertising interfaces: an
// application root with an object manager, one object per service, characteristic and
// descriptor, and one advertisement object. Reads and writes that need the owner, and
// subscription and advertisement changes, go to a GattRequests. Loop thread only.
#include <gio/gio.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ble_peripheral/bluez/dbus_util.h"
#include "ble_peripheral/events.h"

namespace ble_peripheral::bluez {

inline constexpr const char* kApplicationPath = "/com/tolvery/mirovane/gatt";
inline constexpr const char* kAdvertisementPath = "/com/tolvery/mirovane/advertisement0";

class GattRequests {
public:
    virtual ~GattRequests() = default;
    // The invocation is answered by whoever takes it (see answer_read / answer_write).
    virtual void on_read(std::size_t service, std::size_t characteristic, const RequestOptions& options,
                         GDBusMethodInvocation* invocation) = 0;
    virtual void on_write(std::size_t service, std::size_t characteristic, Bytes value,
                          const RequestOptions& options, GDBusMethodInvocation* invocation) = 0;
    virtual void on_notifying(std::size_t service, std::size_t characteristic, bool notifying) = 0;
    virtual void on_advertisement_released() = 0;
};

// Answers a pending invocation with the status (and, for reads, the value).
void answer_read(GDBusMethodInvocation* invocation, const ReadResponse& response);
void answer_write(GDBusMethodInvocation* invocation, RequestStatus status);

class GattTree {
public:
    GattTree(GDBusConnection* connection, GattRequests& requests);
    ~GattTree();  // takes every object off the bus
    GattTree(const GattTree&) = delete;
    GattTree& operator=(const GattTree&) = delete;

    // Exports `services` in place of whatever was exported before.
    PResult<void> set_services(std::vector<BleService> services);
    const std::vector<BleService>& services() const { return services_; }
    std::optional<std::pair<std::size_t, std::size_t>> find(const Uuid& characteristic) const;

    // Keeps the characteristic's value and announces it, which the daemon notifies to
    // every subscribed central.
    PResult<void> notify(std::size_t service, std::size_t characteristic, Bytes value);

    struct Node;

private:
    void unexport_all();
    PResult<void> export_node(std::unique_ptr<Node> node);

    GDBusConnection* connection_;
    GattRequests& requests_;
    std::vector<BleService> services_;
    std::vector<std::vector<Bytes>> values_;  // per service, per characteristic
    std::vector<std::unique_ptr<Node>> nodes_;
    std::vector<guint> registrations_;
    friend struct GattTreeAccess;
};

}  // namespace ble_peripheral::bluez
