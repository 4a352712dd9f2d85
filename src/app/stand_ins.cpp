/*
 * Coroutines standing in for the media watcher, the Bluetooth task and the update loop, each doing
 * the least its caller waits on.
 */
#include "app/stand_ins.h"

#include <boost/asio/use_awaitable.hpp>

namespace mirovane {

boost::asio::awaitable<void> media_watcher_stand_in(WatchSender<MediaSnapshot> media, std::shared_ptr<Kick> kick) {
    for (;;) {
        co_await kick->wait(boost::asio::use_awaitable);
        (void)media;  // nothing new to publish
    }
}

boost::asio::awaitable<void> ble_task_stand_in(std::shared_ptr<const SessionContext> ctx, QueueReceiver<bool> control,
                                               LogLine log) {
    AppState& state = *ctx->state;
    // Loops only while Bluetooth is off. A false request keeps it waiting, and a closed queue ends
    // the task without a word. An already-enabled state skips straight to reporting "unavailable".
    while (!state.is_ble_enabled()) {
        auto request = co_await control.recv(boost::asio::use_awaitable);
        if (!request) co_return;
        if (*request) state.set_ble_enabled(true);
    }
    if (log) log("bluetooth unavailable: this build has no Bluetooth LE peripheral");
    state.set_ble_status("unavailable");
}

boost::asio::awaitable<void> update_loop_stand_in() { co_return; }

}  // namespace mirovane
