#pragma once
// The peripheral's state on the loop thread: the bus connection, the first adapter and its
// power, the connected centrals, the exported GATT application and advertisement and
// whether the daemon holds them. It follows the daemon through its signals: a power
// change or the daemon (or the adapter) going away is reported as a radio state, and the
// application is registered again when the daemon comes back.
//
// Every member function runs on the loop thread; completions (`done`) run there too.
#include <gio/gio.h>

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "ble_peripheral/bluez/dbus_util.h"
#include "ble_peripheral/bluez/gatt_tree.h"
#include "ble_peripheral/subscribers.h"

namespace ble_peripheral::bluez {

using LogLine = std::function<void(std::string_view)>;
template <class T>
using Done = std::function<void(PResult<T>)>;

class Backend : public GattRequests, public std::enable_shared_from_this<Backend> {
public:
    Backend(boost::asio::any_io_executor io, EventSender events, LogLine log);
    ~Backend() override;

    // Connects to the bus (`address`, or the system bus), follows the daemon and finds the
    // adapter. Fails only without a bus or when the bus refuses us: without the daemon or
    // an adapter it opens and starts on the first adapter that appears.
    void open(const std::optional<std::string>& address, Done<void> done);
    // Takes the advertisement and the application back from the daemon (waiting a short
    // while for its answers), takes everything off the bus and closes the event queue.
    void close();

    void is_powered(Done<bool> done);
    void add_service(BleService service, Done<void> done);
    void start_advertising(Done<void> done);
    void stop_advertising(Done<void> done);
    void update_characteristic(const Uuid& characteristic, Bytes value, Done<void> done);

    // GattRequests
    void on_read(std::size_t s, std::size_t c, const RequestOptions& options, GDBusMethodInvocation* inv) override;
    void on_write(std::size_t s, std::size_t c, Bytes value, const RequestOptions& options,
                  GDBusMethodInvocation* inv) override;
    void on_notifying(std::size_t s, std::size_t c, bool notifying) override;
    void on_advertisement_released() override;

    // Signal handlers.
    void on_interfaces_added(const std::string& path, GVariant* interfaces);
    void on_interfaces_removed(const std::string& path, GVariant* names);
    void on_properties_changed(const std::string& path, const std::string& interface, GVariant* changed);
    void on_daemon(bool present);

private:
    void subscribe_signals();
    void refresh(std::function<void(const GError*)> done = {});  // reads the daemon's objects afresh
    void take_objects(GVariant* objects);
    void lose_adapter();
    void withdraw();
    void register_application(Done<void> done);
    void register_object(const char* manager, const char* method, const char* path, bool Backend::*held,
                         Done<void> done);
    void note_device(const std::string& path, GVariant* properties);
    void note_talking(const std::string& device);
    void update_subscribers();
    void send(PeripheralEvent event);
    PeripheralRequest request_for(std::size_t s, std::size_t c, const RequestOptions& options);

    boost::asio::any_io_executor io_;
    std::shared_ptr<EventSender> events_;
    LogLine log_;
    ObjectPtr<GDBusConnection> connection_;
    ObjectPtr<GCancellable> cancellable_;
    std::unique_ptr<GattTree> tree_;
    std::vector<guint> signal_ids_;
    guint name_watch_ = 0;
    bool daemon_lost_ = false;
    bool opened_ = false;  // power changes are reported from here on

    std::string adapter_;  // object path; empty while there is none
    bool powered_ = false;
    std::map<std::string, bool> devices_;  // device path on the adapter -> connected
    std::set<std::string> talking_;        // connected devices that wrote to the service
    std::set<std::pair<std::size_t, std::size_t>> notifying_;
    bool registered_ = false;   // the daemon holds the application
    bool advertised_ = false;   // the daemon holds the advertisement
    SubscriberTable subscribers_;
    std::set<std::string> mtu_warned_;
};

}  // namespace ble_peripheral::bluez
