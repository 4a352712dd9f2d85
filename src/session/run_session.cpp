#include "session/run_session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <random>

#include "session/session.h"

namespace mirovane {
namespace {

using boost::asio::awaitable;
using boost::asio::use_awaitable;
using Strand = boost::asio::strand<boost::asio::any_io_executor>;

// The three things a turn waits for. Each source keeps at most one operation in flight
// across turns, and its result stays here until a turn takes it, so a message or a change
// that completes while another source wins is never lost. Completions run on the
// session's strand and cut the turn's timer short to wake the session.
struct Waits {
    explicit Waits(const Strand& strand) : strand(strand), timer(strand) {}

    Strand strand;
    boost::asio::steady_timer timer;

    std::optional<std::optional<std::string>> inbound;  // a text, or the queue's end
    std::optional<bool> media;                          // changed, or false: broadcast gone
    std::optional<bool> devices;                        // changed, or false: sender gone
    bool inbound_busy = false, media_busy = false, devices_busy = false;
    bool media_open = true, devices_open = true;
    boost::asio::cancellation_signal inbound_cancel, media_cancel, devices_cancel;

    void cancel_all() {
        inbound_cancel.emit(boost::asio::cancellation_type::all);
        media_cancel.emit(boost::asio::cancellation_type::all);
        devices_cancel.emit(boost::asio::cancellation_type::all);
    }
};

void arm_inbound(const std::shared_ptr<Waits>& w, PipeReceiver& inbound) {
    if (w->inbound || w->inbound_busy) return;
    w->inbound_busy = true;
    inbound.recv(boost::asio::bind_cancellation_slot(
        w->inbound_cancel.slot(),
        boost::asio::bind_executor(w->strand, [w](boost::system::error_code ec, std::optional<std::string> text) {
            w->inbound_busy = false;
            if (ec) return;
            w->inbound = std::move(text);
            w->timer.cancel();
        })));
}

template <class T>
void arm_watch(const std::shared_ptr<Waits>& w, WatchReceiver<T>& rx, std::optional<bool> Waits::*slot, bool Waits::*busy,
               boost::asio::cancellation_signal Waits::*cancel) {
    if ((*w).*slot || (*w).*busy) return;
    (*w).*busy = true;
    rx.changed(boost::asio::bind_cancellation_slot(
        ((*w).*cancel).slot(),
        boost::asio::bind_executor(w->strand, [w, slot, busy](boost::system::error_code ec, bool alive) {
            (*w).*busy = false;
            if (ec) return;
            (*w).*slot = alive;
            w->timer.cancel();
        })));
}

enum class Source { Inbound, Media, Devices };

// Carries out one inbound text; false ends the session.
awaitable<bool> on_text(session::Session& s, const std::string& text) {
    auto& state = *s.ctx->state;
    // Remote control off beats everything, even an unreadable text.
    if (!state.is_enabled()) {
        co_await session::send_error(s, Refusal::Disabled);
        co_return false;
    }
    if (s.is_wifi() && !state.is_wifi_enabled()) co_return false;
    auto msg = read_plain(text);
    if (!msg) co_return false;
    co_return co_await session::handle_plain(s, std::move(*msg));
}

// The device list changed: go on unless this session's device is gone.
awaitable<bool> on_devices_changed(session::Session& s) {
    if (!s.device || s.ctx->state->is_paired(*s.device)) co_return true;
    // The removal has already cleared the live entry.
    s.device.reset();
    s.live_device.reset();
    HelperMessage removed = out::Removed{};
    co_await session::send_sealed(s, removed);
    co_return false;
}

awaitable<void> session_main(std::shared_ptr<const SessionContext> ctx, SessionPipe pipe, Strand strand) {
    auto changes = ctx->state->subscribe_changes();
    auto s = std::make_unique<session::Session>(ctx, std::move(pipe.outbound), pipe.via);
    PipeReceiver inbound = std::move(pipe.inbound);
    auto w = std::make_shared<Waits>(strand);
    // Runs however the session ends, also when the coroutine is cancelled or a panic
    // passes through: stop the waits still in flight before the receivers they refer to
    // go away, clear this session's own live entry, release the outbound end, wipe keys.
    struct Ending {
        std::shared_ptr<Waits>& w;
        std::unique_ptr<session::Session>& s;
        ~Ending() {
            w->cancel_all();
            session::clear_own_live(*s);
            s->outbound.close();
            s->keys.reset();
            s.reset();
        }
    } ending{w, s};

    std::minstd_rand rng(std::random_device{}());
    const auto idle = ctx->timings.idle_timeout;

    for (bool go_on = true; go_on;) {
        const auto deadline = std::chrono::steady_clock::now() + idle;
        std::optional<Source> chosen;
        while (!chosen) {
            const bool media_part = s->device && w->media_open;
            arm_inbound(w, inbound);
            if (media_part) arm_watch(w, s->media, &Waits::media, &Waits::media_busy, &Waits::media_cancel);
            if (w->devices_open) arm_watch(w, changes, &Waits::devices, &Waits::devices_busy, &Waits::devices_cancel);

            // Look at the sources in rotation from a random start, so none starves the others.
            const std::array<bool, 3> ready{w->inbound.has_value(), media_part && w->media.has_value(),
                                            w->devices.has_value()};
            const int start = static_cast<int>(rng() % 3);
            for (int i = 0; i < 3 && !chosen; ++i) {
                int k = (start + i) % 3;
                if (ready[k]) chosen = static_cast<Source>(k);
            }
            if (chosen) break;
            if (std::chrono::steady_clock::now() >= deadline) break;
            w->timer.expires_at(deadline);
            co_await w->timer.async_wait(boost::asio::as_tuple(use_awaitable));
        }
        if (!chosen) break;  // the turn ran out: end silently

        switch (*chosen) {
            case Source::Inbound: {
                auto text = std::move(*w->inbound);
                w->inbound.reset();
                go_on = text && co_await on_text(*s, *text);
                break;
            }
            case Source::Media: {
                bool alive = *w->media;
                w->media.reset();
                if (!alive)
                    w->media_open = false;  // no more pushes in this session
                else
                    go_on = co_await session::send_now(*s);
                break;
            }
            case Source::Devices: {
                bool alive = *w->devices;
                w->devices.reset();
                if (!alive)
                    w->devices_open = false;
                else
                    go_on = co_await on_devices_changed(*s);
                break;
            }
        }
    }

}

}  // namespace

awaitable<void> run_session(std::shared_ptr<const SessionContext> ctx, SessionPipe pipe) {
    auto ex = co_await boost::asio::this_coro::executor;
    Strand strand = boost::asio::make_strand(ex);
    co_await boost::asio::co_spawn(strand, session_main(std::move(ctx), std::move(pipe), strand), use_awaitable);
}

}  // namespace mirovane
