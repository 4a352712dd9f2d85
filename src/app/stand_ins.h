#pragma once
// Services that have no real implementation in this build yet. Each keeps the contract
// the start-up relies on and does nothing else; a real service replaces it one for one.
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string_view>

#include "core/async_queue.h"
#include "core/kick.h"
#include "core/watch.h"
#include "media/media_snapshot.h"
#include "platform/apps.h"
#include "platform/volume.h"
#include "session/session_context.h"

namespace mirovane {

using LogLine = std::function<void(std::string_view)>;  // one line, without the newline

// Media watcher: keeps the broadcast's sending end and takes refresh requests, but never
// reads a player, so every phone sees the initial snapshot with all fields absent.
boost::asio::awaitable<void> media_watcher_stand_in(WatchSender<MediaSnapshot> media, std::shared_ptr<Kick> kick);

// Bluetooth task without a peripheral layer: behaves as a computer without an adapter.
// While Bluetooth is switched off it waits for a request to switch it on; then it reports
// "bluetooth unavailable: ..." and the status "unavailable", and ends, closing the queue,
// so every later set_bluetooth fails.
boost::asio::awaitable<void> ble_task_stand_in(std::shared_ptr<const SessionContext> ctx, QueueReceiver<bool> control,
                                               LogLine log);

// Update loop: no periodic checks.
boost::asio::awaitable<void> update_loop_stand_in();

// Volume without an audio backend: changes are dropped, as a failed change would be.
class StandInVolume : public Volume {
public:
    void set_volume(std::uint8_t) override {}
};

// No app catalogue or launcher: the list is empty and nothing opens.
class StandInApps : public Apps {
public:
    std::vector<AppEntry> list_apps() override { return {}; }
    Result<void> open_app(const std::string&) override { return err("unknown"); }
    Result<void> open_url(const std::string&) override { return err("failed"); }
    std::optional<std::string> app_icon(const std::string&) override { return std::nullopt; }
};

}  // namespace mirovane
