/*
 * Decides when checks run from one shared stamp, `last_check`, that every check sets. The loop
 * wakes every `wake_every` but checks only when `check_every` has passed since that stamp, and a
 * tray click checks only when the stamp is ten minutes old, so any check pushes the next loop
 * check back.
 */
#include "updates/update_loop.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <string>

namespace mirovane {
namespace {

// Ten minutes, the spacing tray clicks require.
constexpr std::chrono::seconds kClickThreshold{600};

boost::asio::awaitable<void> timer_sleep(std::chrono::seconds duration) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace

bool update_check_due(Updates& updates, std::chrono::seconds threshold, WallTime now) {
    std::optional<WallTime> stamp;
    {
        std::lock_guard lock(updates.last_check_mutex);
        stamp = updates.last_check;
    }
    // A stamp in the future, after the clock went back, makes a check due instead of waiting out
    // the gap.
    if (!stamp || now < *stamp) return true;
    // Truncated to whole seconds: 3599.9 s after the stamp gives 3599, not yet 3600.
    return std::chrono::duration_cast<std::chrono::seconds>(now - *stamp) >= threshold;
}

boost::asio::awaitable<void> update_loop(std::shared_ptr<Updates> updates, std::shared_ptr<Updater> updater,
                                         std::function<void(std::string_view)> log, UpdateLoopTiming timing,
                                         UpdateSleep sleep) {
    // An empty sleep falls back to the steady timer.
    if (!sleep) sleep = timer_sleep;
    co_await sleep(timing.first_wait);
    for (;;) {
        if (update_check_due(*updates, timing.check_every)) {
            auto checked = co_await run_update_check(*updates, *updater);
            // Failures are only logged; the loop keeps running, and the stamp set at the check's
            // start delays the retry by a full `check_every`.
            if (!checked && log) log("update check failed: " + checked.error());
        }
        co_await sleep(timing.wake_every);
    }
}

boost::asio::awaitable<void> check_on_click(std::shared_ptr<Updates> updates, std::shared_ptr<Updater> updater) {
    (void)co_await run_update_check(*updates, *updater);
}

bool check_updates_on_tray_click(const App& app) {
    auto updates = app.managed.updates;
    auto updater = app.services.updater;
    // Without the shared state or an updater nothing starts and the click reports false.
    if (!updates || !updater || !update_check_due(*updates, kClickThreshold)) return false;
    // The completion handler drops any exception, so a throwing check ends quietly.
    boost::asio::co_spawn(app.runtime, check_on_click(std::move(updates), std::move(updater)),
                          [](std::exception_ptr) {});
    return true;
}

}  // namespace mirovane
