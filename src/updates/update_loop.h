#pragma once
// When update checks run: a background loop (first 15 s after start, then about once an
// hour), and a tray click when the latest check began at least 10 minutes ago. Every
// check of any kind restarts the hour, since each stamps `last_check` when it begins.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "commands/app_handle.h"
#include "updates/update_check.h"

namespace mirovane {

// True when no check has begun yet, when the clock went back past the latest stamp, or
// when at least `threshold` whole seconds have passed since the latest check began.
bool update_check_due(Updates& updates, std::chrono::seconds threshold,
                      WallTime now = std::chrono::system_clock::now());

struct UpdateLoopTiming {
    std::chrono::seconds first_wait{15};
    std::chrono::seconds wake_every{300};
    std::chrono::seconds check_every{3600};
};

// Waits the given time; the default is a timer on the task's own executor.
using UpdateSleep = std::function<boost::asio::awaitable<void>(std::chrono::seconds)>;

// Never ends. A failed check writes "update check failed: <text>" to `log`.
boost::asio::awaitable<void> update_loop(std::shared_ptr<Updates> updates, std::shared_ptr<Updater> updater,
                                         std::function<void(std::string_view)> log, UpdateLoopTiming timing = {},
                                         UpdateSleep sleep = {});

// One check whose outcome nobody reads.
boost::asio::awaitable<void> check_on_click(std::shared_ptr<Updates> updates, std::shared_ptr<Updater> updater);

// What a click on the tray icon does for updates: when a check is due by 10 minutes,
// starts `check_on_click` on the runtime and says so. Any thread; never waits.
bool check_updates_on_tray_click(const App& app);

}  // namespace mirovane
