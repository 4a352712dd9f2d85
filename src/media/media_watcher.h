#pragma once
// The task that keeps the media broadcast current: it reads the now-playing and volume
// state on the blocking pool, publishes it when a field changed, and reads again after a
// slow period while no phone session watches, a fast one while any does, and shortly
// after a session pokes `kick` (media keys, volume changes).
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "core/kick.h"
#include "core/watch.h"
#include "media/media_read.h"

namespace mirovane {

struct MediaWatcherTimings {
    std::chrono::milliseconds idle{10000};      // no phone session: only the start-up's receiver
    std::chrono::milliseconds active{2000};     // at least one phone session watching
    std::chrono::milliseconds after_kick{250};  // lets the change being poked land first
};

// Runs for the life of the process. A read that fails as a whole skips its publication.
// When a whole source stops answering, `log` gets one line saying why ("sound server
// unavailable: ...", "media players unavailable: ..."); nothing more until it has answered
// again.
boost::asio::awaitable<void> media_watcher(WatchSender<MediaSnapshot> media, std::shared_ptr<Kick> kick,
                                           boost::asio::any_io_executor blocking, std::function<MediaRead()> read,
                                           std::function<void(std::string_view)> log,
                                           MediaWatcherTimings timings = {});

}  // namespace mirovane
