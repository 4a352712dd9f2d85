#include "ble_peripheral/bluez/bluez_backend.h"

#include <malloc.h>

#include <boost/asio/bind_executor.hpp>

#include <utility>

namespace ble_peripheral::bluez {

namespace {

constexpr const char* kAdapter = "org.bluez.Adapter1";
constexpr const char* kDevice = "org.bluez.Device1";
constexpr const char* kGattManager = "org.bluez.GattManager1";
constexpr const char* kAdvertisingManager = "org.bluez.LEAdvertisingManager1";
constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// Reading the daemon's objects is bounded, so opening never hangs on a silent bus.
constexpr int kObjectsTimeoutMs = 10000;
// Giving the daemon back what it holds on the way out waits at most this long per call.
constexpr int kWithdrawTimeoutMs = 1000;
// A frame of 160 bytes leaves whole only with at least this ATT MTU.
constexpr std::uint16_t kWholeFrameMtu = 163;

PeripheralError no_adapter() { return layer_error("no Bluetooth adapter"); }

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Keeps a method call until the owner answers it. Dropped unanswered (the owner's queue
// closed, or the responder was dropped), it is answered as an unlikely error, so the
// daemon never waits for a reply that cannot come.
class PendingCall {
public:
    PendingCall(GDBusMethodInvocation* invocation, bool read) : invocation_(invocation), read_(read) {}
    ~PendingCall() { answer(RequestStatus::UnlikelyError, {}); }
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;

    void answer(RequestStatus status, const Bytes& value) {
        auto* invocation = std::exchange(invocation_, nullptr);
        if (!invocation) return;
        if (read_)
            answer_read(invocation, {value, status});
        else
            answer_write(invocation, status);
    }

private:
    GDBusMethodInvocation* invocation_;
    bool read_;
};

// Queues a request event and answers the call when the owner's responder does. Queued or
// not, nothing waits: a call whose event was refused (the owner gone, or its central cut
// for sending too much) is answered at once as an unlikely error, by `pending` going.
template <class Response, class Event>
void forward(const std::shared_ptr<EventSender>& events, const boost::asio::any_io_executor& io, Event event,
             mirovane::OneshotReceiver<Response> answer, std::shared_ptr<PendingCall> pending) {
    if (!events || events->push(PeripheralEvent(std::move(event))) != Pushed::Queued || !pending) return;
    auto rx = std::make_shared<mirovane::OneshotReceiver<Response>>(std::move(answer));
    rx->recv(boost::asio::bind_executor(io, [rx, pending](boost::system::error_code, std::optional<Response> r) {
        if constexpr (std::is_same_v<Response, ReadResponse>) {
            if (r) pending->answer(r->status, r->value);
        } else {
            if (r) pending->answer(r->status, {});
        }
    }));
}

// A write without response comes as a call that wants no reply: nothing is kept for it.
bool wants_reply(GDBusMethodInvocation* invocation) {
    return !(g_dbus_message_get_flags(g_dbus_method_invocation_get_message(invocation)) &
             G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
}

void on_signal(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* signal, GVariant* params,
               gpointer user) {
    auto* backend = static_cast<Backend*>(user);
    const std::string_view name = signal;
    if (name == "InterfacesAdded" && g_variant_is_of_type(params, G_VARIANT_TYPE("(oa{sa{sv}})"))) {
        const gchar* object = nullptr;
        GVariant* interfaces = nullptr;
        g_variant_get(params, "(&o@a{sa{sv}})", &object, &interfaces);
        VariantPtr owned(interfaces);
        backend->on_interfaces_added(object, interfaces);
    } else if (name == "InterfacesRemoved" && g_variant_is_of_type(params, G_VARIANT_TYPE("(oas)"))) {
        const gchar* object = nullptr;
        GVariant* names = nullptr;
        g_variant_get(params, "(&o@as)", &object, &names);
        VariantPtr owned(names);
        backend->on_interfaces_removed(object, names);
    } else if (name == "PropertiesChanged" && g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) {
        const gchar* interface = nullptr;
        GVariant* changed = nullptr;
        g_variant_get(params, "(&s@a{sv}as)", &interface, &changed, nullptr);
        VariantPtr owned(changed);
        backend->on_properties_changed(path, interface, changed);
    }
}

}  // namespace

Backend::Backend(boost::asio::any_io_executor io, EventSender events, LogLine log)
    : io_(std::move(io)), events_(std::make_shared<EventSender>(std::move(events))), log_(std::move(log)),
      cancellable_(g_cancellable_new()) {
    // What a cut burst held goes back to the system, not only to the allocator's free lists.
    events_->on_drained([] { malloc_trim(0); });
}

void Backend::open(const std::optional<std::string>& address, Done<void> done) {
    std::string bus = address.value_or("");
    if (bus.empty()) {
        GError* error = nullptr;
        gchar* system = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, cancellable_.get(), &error);
        if (!system) {
            ErrorPtr owned(error);
            return done(error_from(error));
        }
        bus = system;
        g_free(system);
    }
    struct Opening {
        std::shared_ptr<Backend> self;
        Done<void> done;
    };
    g_dbus_connection_new_for_address(
        bus.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable_.get(),
        [](GObject*, GAsyncResult* result, gpointer p) {
            std::shared_ptr<Opening> o(static_cast<Opening*>(p));
            GError* error = nullptr;
            GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
            if (!connection) {
                ErrorPtr owned(error);
                return o->done(error_from(error));
            }
            auto& self = *o->self;
            self.connection_.reset(connection);
            self.tree_ = std::make_unique<GattTree>(connection, self);
            self.subscribe_signals();
            // Without the daemon or an adapter the peripheral still opens: it follows the
            // bus and starts when one appears. Only a bus that refuses us is final.
            self.refresh([o](const GError* error) {
                auto& self = *o->self;
                if (error && error_name(error) == "org.freedesktop.DBus.Error.AccessDenied")
                    return o->done(error_from(error));
                self.opened_ = true;
                if (self.adapter_.empty() && self.log_) self.log_("[ble] no Bluetooth adapter yet, waiting for one");
                o->done({});
            });
        },
        new Opening{shared_from_this(), std::move(done)});
}

void Backend::subscribe_signals() {
    auto* c = connection_.get();
    auto subscribe = [&](const char* interface, const char* member, const char* path) {
        signal_ids_.push_back(g_dbus_connection_signal_subscribe(c, kBluezName, interface, member, path, nullptr,
                                                                 G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr));
    };
    subscribe(kObjectManager, "InterfacesAdded", "/");
    subscribe(kObjectManager, "InterfacesRemoved", "/");
    subscribe(kProperties, "PropertiesChanged", nullptr);
    // Also told when the connection itself closes.
    name_watch_ = g_bus_watch_name_on_connection(
        c, kBluezName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer user) { static_cast<Backend*>(user)->on_daemon(true); },
        [](GDBusConnection*, const gchar*, gpointer user) { static_cast<Backend*>(user)->on_daemon(false); }, this,
        nullptr);
}

Backend::~Backend() = default;

void Backend::close() {
    withdraw();
    if (name_watch_) g_bus_unwatch_name(name_watch_);
    name_watch_ = 0;
    for (guint id : signal_ids_) g_dbus_connection_signal_unsubscribe(connection_.get(), id);
    signal_ids_.clear();
    g_cancellable_cancel(cancellable_.get());
    tree_.reset();
    if (connection_) g_dbus_connection_close(connection_.get(), nullptr, nullptr, nullptr);
    connection_.reset();
    events_.reset();
}

// The daemon also drops them when our connection closes; unregistering first stops the
// advertising at once and leaves it nothing to clean up.
void Backend::withdraw() {
    if (!connection_ || adapter_.empty()) return;
    auto unregister = [&](const char* manager, const char* method, const char* path) {
        VariantPtr reply(g_dbus_connection_call_sync(connection_.get(), kBluezName, adapter_.c_str(), manager, method,
                                                     g_variant_new("(o)", path), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                     kWithdrawTimeoutMs, nullptr, nullptr));
    };
    if (advertised_) unregister(kAdvertisingManager, "UnregisterAdvertisement", kAdvertisementPath);
    if (registered_) unregister(kGattManager, "UnregisterApplication", kApplicationPath);
    advertised_ = false;
    registered_ = false;
}

void Backend::refresh(std::function<void(const GError*)> done) {
    auto self = shared_from_this();
    call(connection_.get(), "/", kObjectManager, "GetManagedObjects", nullptr, cancellable_.get(),
         [self, done](VariantPtr reply, ErrorPtr error) {
             if (!error) {
                 VariantPtr objects(g_variant_get_child_value(reply.get(), 0));
                 self->take_objects(objects.get());
             }
             if (done) done(error.get());
         },
         kObjectsTimeoutMs);
}

void Backend::take_objects(GVariant* objects) {
    // The first adapter in path order, as the daemon numbers them.
    std::string first;
    bool first_powered = false;
    GVariantIter iter;
    const gchar* path = nullptr;
    GVariant* interfaces = nullptr;
    g_variant_iter_init(&iter, objects);
    while (g_variant_iter_loop(&iter, "{&o@a{sa{sv}}}", &path, &interfaces)) {
        VariantPtr adapter(g_variant_lookup_value(interfaces, kAdapter, nullptr));
        if (!adapter || (!first.empty() && first <= path)) continue;
        first = path;
        gboolean on = FALSE;
        first_powered = g_variant_lookup(adapter.get(), "Powered", "b", &on) && on;
    }
    const bool reported = !adapter_.empty() && powered_;
    if (first.empty()) return lose_adapter();
    if (first != adapter_) {
        adapter_ = first;
        registered_ = false;
        advertised_ = false;
    }
    powered_ = first_powered;
    devices_.clear();
    g_variant_iter_init(&iter, objects);
    while (g_variant_iter_loop(&iter, "{&o@a{sa{sv}}}", &path, &interfaces)) {
        VariantPtr device(g_variant_lookup_value(interfaces, kDevice, nullptr));
        if (device) note_device(path, device.get());
    }
    std::erase_if(talking_, [&](const std::string& device) { return !devices_.count(device) || !devices_[device]; });
    update_subscribers();
    if (opened_ && powered_ != reported) send(StateUpdate{powered_});
    if (!registered_ && !tree_->services().empty()) register_application([](PResult<void>) {});
}

void Backend::note_device(const std::string& path, GVariant* properties) {
    if (adapter_.empty() || !starts_with(path, adapter_ + "/")) return;
    gboolean connected = FALSE;
    if (g_variant_lookup(properties, "Connected", "b", &connected) || !devices_.count(path))
        devices_[path] = connected;
}

void Backend::lose_adapter() {
    const bool was_powered = !adapter_.empty() && powered_;
    adapter_.clear();
    powered_ = false;
    registered_ = false;
    advertised_ = false;
    devices_.clear();
    talking_.clear();
    notifying_.clear();
    update_subscribers();
    if (was_powered) send(StateUpdate{false});
}

void Backend::on_daemon(bool present) {
    if (!present) {
        if (!daemon_lost_) lose_adapter();
        daemon_lost_ = true;
        return;
    }
    if (!daemon_lost_) return;
    daemon_lost_ = false;
    if (connection_) refresh();
}

void Backend::on_interfaces_added(const std::string& path, GVariant* interfaces) {
    VariantPtr adapter(g_variant_lookup_value(interfaces, kAdapter, nullptr));
    if (adapter) {
        if (adapter_.empty()) refresh();
        return;
    }
    VariantPtr device(g_variant_lookup_value(interfaces, kDevice, nullptr));
    if (!device) return;
    note_device(path, device.get());
    update_subscribers();
}

void Backend::on_interfaces_removed(const std::string& path, GVariant* names) {
    bool adapter = false, device = false;
    GVariantIter iter;
    const gchar* name = nullptr;
    g_variant_iter_init(&iter, names);
    while (g_variant_iter_next(&iter, "&s", &name)) {
        adapter = adapter || std::string_view(name) == kAdapter;
        device = device || std::string_view(name) == kDevice;
    }
    if (adapter && path == adapter_) {
        lose_adapter();
        refresh();  // another adapter may be there
    } else if (device && devices_.erase(path)) {
        talking_.erase(path);
        update_subscribers();
    }
}

void Backend::on_properties_changed(const std::string& path, const std::string& interface, GVariant* changed) {
    gboolean value = FALSE;
    if (interface == kAdapter && path == adapter_ && g_variant_lookup(changed, "Powered", "b", &value)) {
        powered_ = value;
        send(StateUpdate{powered_});
    } else if (interface == kDevice && g_variant_lookup(changed, "Connected", "b", &value)) {
        if (adapter_.empty() || !starts_with(path, adapter_ + "/")) return;
        devices_[path] = value;
        if (!value) talking_.erase(path);
        update_subscribers();
    }
}

// The adapter's Powered as the daemon last told it: read with the adapter and followed in
// every PropertiesChanged since, so the radio re-check every two seconds asks the daemon
// nothing (and wakes neither it nor this loop's connection).
void Backend::is_powered(Done<bool> done) {
    if (adapter_.empty() || !connection_) return done(no_adapter());
    done(powered_);
}

void Backend::add_service(BleService service, Done<void> done) {
    if (!tree_) return done(layer_error("not connected"));
    auto services = tree_->services();
    bool replaced = false;
    for (auto& s : services)
        if (s.uuid == service.uuid) {
            s = service;
            replaced = true;
        }
    if (!replaced) services.push_back(std::move(service));

    auto self = shared_from_this();
    auto publish = [self, services, done] {
        if (!self->tree_) return done(layer_error("not connected"));
        if (auto exported = self->tree_->set_services(services); !exported) return done(exported.error());
        self->notifying_.clear();
        self->update_subscribers();
        // Without an adapter the application waits on the bus; it is registered when one
        // appears (take_objects).
        if (self->adapter_.empty()) return done({});
        self->register_application(done);
    };
    if (!registered_) return publish();
    // The daemon reads an application once, when it is registered.
    registered_ = false;
    call(connection_.get(), adapter_, kGattManager, "UnregisterApplication", g_variant_new("(o)", kApplicationPath),
         cancellable_.get(), [publish](VariantPtr, ErrorPtr) { publish(); });
}

void Backend::register_application(Done<void> done) {
    register_object(kGattManager, "RegisterApplication", kApplicationPath, &Backend::registered_, std::move(done));
}

void Backend::start_advertising(Done<void> done) {
    if (advertised_) return done({});
    register_object(kAdvertisingManager, "RegisterAdvertisement", kAdvertisementPath, &Backend::advertised_,
                    std::move(done));
}

// Hands one of our objects to the adapter's manager; `held` says the daemon has it. One
// already there counts as handed over.
void Backend::register_object(const char* manager, const char* method, const char* path, bool Backend::*held,
                              Done<void> done) {
    if (adapter_.empty()) return done(no_adapter());
    auto self = shared_from_this();
    const std::string adapter = adapter_;
    call(connection_.get(), adapter, manager, method, g_variant_new("(oa{sv})", path, nullptr), cancellable_.get(),
         [self, adapter, held, done](VariantPtr, ErrorPtr error) {
             if (error && error_name(error.get()) != "org.bluez.Error.AlreadyExists")
                 return done(error_from(error.get()));
             if (self->adapter_ == adapter) (*self).*held = true;
             done({});
         });
}

void Backend::stop_advertising(Done<void> done) {
    if (!advertised_ || adapter_.empty()) {
        advertised_ = false;
        return done({});
    }
    auto self = shared_from_this();
    call(connection_.get(), adapter_, kAdvertisingManager, "UnregisterAdvertisement",
         g_variant_new("(o)", kAdvertisementPath), cancellable_.get(), [self, done](VariantPtr, ErrorPtr error) {
             if (error && error_name(error.get()) != "org.bluez.Error.DoesNotExist")
                 return done(error_from(error.get()));
             self->advertised_ = false;
             done({});
         });
}

void Backend::update_characteristic(const Uuid& characteristic, Bytes value, Done<void> done) {
    if (!tree_) return done(layer_error("not connected"));
    auto at = tree_->find(characteristic);
    if (!at) return done(layer_error("Characteristic not found"));
    done(tree_->notify(at->first, at->second, std::move(value)));
}

PeripheralRequest Backend::request_for(std::size_t s, std::size_t c, const RequestOptions& options) {
    const auto& service = tree_->services()[s];
    PeripheralRequest request{client_id(options.device), service.uuid, service.characteristics[c].uuid};
    if (options.mtu && *options.mtu < kWholeFrameMtu && log_ && mtu_warned_.insert(request.client).second) {
        log_("[ble] phone " + request.client.substr(0, 8) + " has ATT MTU " + std::to_string(*options.mtu) +
             ": notifications are cut to " + std::to_string(*options.mtu - 3) + " bytes");
    }
    return request;
}

void Backend::on_read(std::size_t s, std::size_t c, const RequestOptions& options, GDBusMethodInvocation* inv) {
    auto pending = std::make_shared<PendingCall>(inv, true);
    auto [tx, rx] = mirovane::make_oneshot<ReadResponse>();
    forward(events_, io_, ReadRequest{request_for(s, c, options), options.offset, std::move(tx)}, std::move(rx),
            std::move(pending));
}

void Backend::on_write(std::size_t s, std::size_t c, Bytes value, const RequestOptions& options,
                       GDBusMethodInvocation* inv) {
    std::shared_ptr<PendingCall> pending;
    if (wants_reply(inv))
        pending = std::make_shared<PendingCall>(inv, false);
    else
        answer_write(inv, RequestStatus::Success);  // sends nothing; lets the call go
    note_talking(options.device);
    auto [tx, rx] = mirovane::make_oneshot<WriteResponse>();
    forward(events_, io_, WriteRequest{request_for(s, c, options), std::move(value), options.offset, std::move(tx)},
            std::move(rx), std::move(pending));
}

// A central counts as a subscriber only once it has written to the service (made a link):
// the daemon says only whether anyone at all subscribed, and most connected devices never
// talk to us.
void Backend::note_talking(const std::string& device) {
    if (device.empty() || adapter_.empty() || !starts_with(device, adapter_ + "/")) return;
    if (!talking_.insert(device).second) return;
    if (!devices_.count(device)) devices_[device] = true;  // it wrote, so it is connected
    update_subscribers();
}

void Backend::on_advertisement_released() {
    if (!advertised_) return;
    advertised_ = false;
    send(AdvertisingReleased{});
}

void Backend::on_notifying(std::size_t s, std::size_t c, bool notifying) {
    if (notifying)
        notifying_.insert({s, c});
    else
        notifying_.erase({s, c});
    update_subscribers();
}

// The daemon says only whether anyone at all is subscribed: while a characteristic is
// notifying, its subscribers are taken to be the connected centrals that have written to
// the service, so a phone that disconnects leaves, and when the last subscriber goes every
// such phone leaves; devices that never wrote are never reported.
void Backend::update_subscribers() {
    if (!tree_) return;
    std::vector<std::string> connected;
    for (const auto& [path, on] : devices_)
        if (on && talking_.count(path)) connected.push_back(client_id(path));
    const auto& services = tree_->services();
    for (std::size_t s = 0; s < services.size(); ++s) {
        for (std::size_t c = 0; c < services[s].characteristics.size(); ++c) {
            const auto& chr = services[s].characteristics[c];
            if (!(property_flags(chr.properties) & 0x30)) continue;  // neither notify nor indicate
            auto current = notifying_.count({s, c}) ? connected : std::vector<std::string>{};
            auto change = subscribers_.update(services[s].uuid, chr.uuid, std::move(current));
            for (auto& id : change.added) send(SubscriptionUpdate{{id, services[s].uuid, chr.uuid}, true});
            for (auto& id : change.removed) send(SubscriptionUpdate{{id, services[s].uuid, chr.uuid}, false});
        }
    }
}

void Backend::send(PeripheralEvent event) {
    if (events_) events_->push(std::move(event));
}

}  // namespace ble_peripheral::bluez
