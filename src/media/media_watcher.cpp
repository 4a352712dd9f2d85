/*
 * Polls the media state for the life of the process. Each round runs the read on the blocking
 * pool, logs the start of any source outage, and publishes the snapshot only when it differs from
 * the current one. It then sleeps for a period that depends on how many receivers watch the
 * broadcast, or until a kick, which is followed by a short extra pause before the next read.
 */
#include "media/media_watcher.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <string>

#include "core/blocking_job.h"

namespace mirovane {

namespace {

using boost::asio::awaitable;
using boost::asio::use_awaitable;

// Says why a source stopped answering, once per outage.
class OutageLine {
public:
    explicit OutageLine(std::string prefix) : prefix_(std::move(prefix)) {}
    void update(const std::optional<std::string>& error, const std::function<void(std::string_view)>& log) {
        // Logs only on the change from answering to failing; failing_ stays set until a read
        // without error clears it, so a later outage logs again.
        if (error && !failing_ && log) log(prefix_ + *error);
        failing_ = error.has_value();
    }

private:
    std::string prefix_;
    bool failing_ = false;
};

}  // namespace

awaitable<void> media_watcher(WatchSender<MediaSnapshot> media, std::shared_ptr<Kick> kick,
                              boost::asio::any_io_executor blocking, std::function<MediaRead()> read,
                              std::function<void(std::string_view)> log, MediaWatcherTimings timings) {
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    OutageLine audio_line("sound server unavailable: ");
    OutageLine players_line("media players unavailable: ");
    for (;;) {
        // Nothing when the read failed as a whole (a panic was reported by the hook chain).
        std::optional<MediaRead> result = co_await run_blocking(blocking, read);
        if (result) {
            audio_line.update(result->audio_error, log);
            players_line.update(result->players_error, log);
            // The comparison means that a read with no change sends nothing.
            if (!(media.borrow() == result->snapshot)) media.send(std::move(result->snapshot));
        }

        // Fewer than two receivers means only the start-up's own receiver remains, so no phone
        // session is watching.
        timer.expires_after(media.receiver_count() < 2 ? timings.idle : timings.active);
        boost::system::error_code timer_ec, kick_ec;
        auto woke = co_await (timer.async_wait(boost::asio::redirect_error(use_awaitable, timer_ec)) ||
                              kick->wait(boost::asio::redirect_error(use_awaitable, kick_ec)));
        // Index 1 means the kick won the race against the timer; the extra wait gives the poked
        // change time to land before the next read.
        if (woke.index() == 1) {
            timer.expires_after(timings.after_kick);
            co_await timer.async_wait(boost::asio::redirect_error(use_awaitable, timer_ec));
        }
    }
}

}  // namespace mirovane
