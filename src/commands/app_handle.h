#pragma once
// The application handle that commands, the tray and the start-up share: the managed
// state registered by type, the platform services, and the shared asynchronous runtime.
// Created once by main and shared as AppHandle; every member is safe to use from any
// thread (the services say which thread they want).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>

#include <boost/asio/any_io_executor.hpp>

#include "core/async_queue.h"
#include "core/deferred_text.h"
#include "platform/app_control.h"
#include "platform/net_interfaces.h"
#include "platform/popover_window.h"
#include "platform/state_registry.h"
#include "platform/system_settings.h"
#include "platform/updater.h"
#include "popover/tray_rect.h"

namespace mirovane {

// Values registered by type; the first registration of a type wins and lives as long as
// the application.
class ManagedState {
public:
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        return registry_.add(std::type_index(typeid(T)), std::move(value));
    }

    template <class T>
    std::shared_ptr<T> get() const {
        return std::static_pointer_cast<T>(registry_.get(std::type_index(typeid(T))));
    }

private:
    StateRegistry registry_;
};

inline constexpr std::size_t kBleControlCapacity = 8;

// The sending end of the Bluetooth on/off requests; the Bluetooth task owns the other end
// and every send fails once it has ended.
struct BleControl {
    QueueSender<bool> sender;
};

// What the Wi-Fi switch does with the registered service announcement: announce the
// start-up description again, or withdraw it by its full name. Results are ignored.
// Registered beside Discovery only when the announcement succeeded at start-up.
struct ServiceAnnouncement {
    std::function<void()> announce;
    std::function<void()> withdraw;
};

struct AppServices {
    std::shared_ptr<AppControl> control;
    std::shared_ptr<Popover> popover;
    std::shared_ptr<Updater> updater;
    std::shared_ptr<SystemSettings> settings;
    std::shared_ptr<NetInterfaces> net;
};

struct App {
    boost::asio::any_io_executor runtime;
    AppServices services;
    ManagedState managed;
    std::string version = "1.0.0";
    std::string os = "linux";
    DeferredText site_base;                  // the site's base address, no trailing slash
    std::function<std::string()> lan_ip;     // the current local IPv4 address as text
    std::function<bool()> firewall_ok;       // the firewall watcher's latest verdict
};

using AppHandle = std::shared_ptr<App>;

}  // namespace mirovane
