#pragma once
// The application handle that commands, the tray and the start-up share: the managed
// state by name, the platform services, and the shared asynchronous runtime.
// Created once by main and shared as AppHandle; every member is safe to use from any
// thread (the services say which thread they want).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "core/async_queue.h"
#include "core/deferred_text.h"
#include "platform/app_control.h"
#include "platform/net_interfaces.h"
#include "platform/popover_window.h"
#include "platform/system_settings.h"
#include "platform/updater.h"
#include "popover/tray_rect.h"

namespace mirovane {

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

class AppState;
struct Discovery;
struct HostInfo;
struct Updates;

// What the start-up registers, in its order, for the page's commands, the tray, the popover
// and the update loop. Setup fills it on the event-loop thread before anything reads a
// member, and replaces nothing afterwards; a member stays null when its step did not run
// (no announcement, no Bluetooth task yet).
struct ManagedState {
    std::shared_ptr<Updates> updates;
    std::shared_ptr<AppState> state;
    std::shared_ptr<HostInfo> host;
    std::shared_ptr<TrayRect> tray_rect;
    std::shared_ptr<FocusLossHide> focus_loss;
    std::shared_ptr<Discovery> discovery;          // kept for the life of the application
    std::shared_ptr<ServiceAnnouncement> announcement;
    std::shared_ptr<BleControl> ble;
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
