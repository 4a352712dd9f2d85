/*
 * Runs the Bluetooth task on a strand. BleTask first waits for the switch, opens the peripheral,
 * polls power and adds the service, then serve loops until its coroutine is destroyed. Each pass
 * arms background waits on the event queue, the links' outgoing queue and the switch queue. Their
 * completions, bound to the strand, only record what came in and cancel the shared timer. The loop
 * then handles one ready source to completion and starts another pass. The power, switch and
 * advertising flags are reconciled after each change by sync_advertising, followed by
 * publish_status.
 */
#include "ble/ble_task.h"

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
#include <variant>

#include "ble/ble_info.h"
#include "ble/ble_status.h"
#include "ble/ble_step.h"
#include "ble/gatt_layout.h"
#include "session/run_session.h"

namespace mirovane {
namespace {

namespace bp = ble_peripheral;
using boost::asio::awaitable;
using boost::asio::use_awaitable;
using Strand = boost::asio::strand<boost::asio::any_io_executor>;
using Clock = std::chrono::steady_clock;

// One queue source of the loop. Its receive stays in flight across passes and its item
// waits here until a pass takes it, so nothing is lost when another source is chosen.
template <class T>
struct Slot {
    // Outer empty means nothing has been received yet; an inner nullopt means the queue has ended.
    std::optional<std::optional<T>> item;  // a value, or nullopt: the queue has ended
    // A recv is in flight, so arm must not start a second one.
    bool busy = false;
    // Cleared by take once the queue ends, after which arm never receives from it again.
    bool open = true;
    boost::asio::cancellation_signal cancel;
};

// Completions run on the task's strand and cut the loop's wait short.
struct Waits {
    // The timer uses the strand, the same executor every completion is bound to.
    explicit Waits(const Strand& strand) : strand(strand), timer(strand) {}
    Strand strand;
    boost::asio::steady_timer timer;
    // The peripheral's events stay in their fair queue until a pass takes one; this only
    // waits for the next to come.
    bool event_wait = false;
    boost::asio::cancellation_signal event_cancel;
    Slot<BleOutgoing> outgoing;
    Slot<bool> control;

    // Runs when serve leaves. Pending waits then complete with an error, so their handlers only
    // clear busy or event_wait and leave the timer alone.
    void cancel_all() {
        event_cancel.emit(boost::asio::cancellation_type::all);
        outgoing.cancel.emit(boost::asio::cancellation_type::all);
        control.cancel.emit(boost::asio::cancellation_type::all);
    }
};

// Only one event wait runs at a time, and none once the receiver has ended. A successful wait
// cancels the timer, so a loop sleeping until next_tick wakes up and sees events_->ready().
void arm_events(const std::shared_ptr<Waits>& w, bp::EventReceiver& rx) {
    if (w->event_wait || rx.ended()) return;
    w->event_wait = true;
    rx.wait(boost::asio::bind_cancellation_slot(
        w->event_cancel.slot(), boost::asio::bind_executor(w->strand, [w](boost::system::error_code ec) {
            w->event_wait = false;
            if (!ec) w->timer.cancel();
        })));
}

// `member` selects the slot, so one template serves both the outgoing and the control queues. The
// handler holds `w`, which keeps Waits alive until the receive completes, even after serve has
// left.
template <class T>
void arm(const std::shared_ptr<Waits>& w, Slot<T> Waits::*member, QueueReceiver<T>& rx) {
    Slot<T>& slot = (*w).*member;
    if (!slot.open || slot.item || slot.busy) return;
    slot.busy = true;
    rx.recv(boost::asio::bind_cancellation_slot(
        slot.cancel.slot(),
        boost::asio::bind_executor(w->strand, [w, member](boost::system::error_code ec, std::optional<T> item) {
            Slot<T>& s = (*w).*member;
            s.busy = false;
            // On an error such as cancellation, the slot stays empty and not busy, so a later pass
            // can arm it again.
            if (ec) return;
            s.item = std::move(item);
            w->timer.cancel();
        })));
}

// Takes a slot's item; false (and the slot closed) when its queue has ended.
template <class T>
std::optional<T> take(Slot<T>& slot) {
    // The slot must hold an item; serve only takes from it after `ready` showed has_value.
    auto item = std::move(*slot.item);
    slot.item.reset();
    if (!item) slot.open = false;
    return item;
}

// Owns the peripheral, the event receiver and the links. It tracks power, switch and advertising
// separately so that a change in any one can be reconciled against the others.
class BleTask {
public:
    BleTask(std::shared_ptr<const SessionContext> ctx, QueueReceiver<bool> control, BleDeps deps,
            const boost::asio::any_io_executor& runtime, Strand strand,
            std::pair<OutgoingSender, QueueReceiver<BleOutgoing>> outgoing =
                make_async_queue<BleOutgoing>(kBleOutgoingCapacity))
        : ctx_(std::move(ctx)),
          control_(std::move(control)),
          deps_(std::move(deps)),
          strand_(std::move(strand)),
          outgoing_tx_(std::make_shared<OutgoingSender>(std::move(outgoing.first))),
          outgoing_rx_(std::move(outgoing.second)),
          links_(runtime, strand_, session_runner(), outgoing_tx_, deps_.log,
                 [this](const std::string& client, bool held) {
                     // Holding a central stops the event queue from taking its writes. Before
                     // start_up creates events_, there is nothing to hold.
                     if (!events_) return;
                     if (held)
                         events_->hold(client);
                     else
                         events_->release(client);
                 }),
          rng_(deps_.seed ? *deps_.seed : std::random_device{}()) {}

    awaitable<void> run() {
        const bool started = co_await start_up();
        if (started) co_await serve();
    }

private:
    BleSessionRunner session_runner() {
        if (deps_.run_session) return deps_.run_session;
        return [ctx = ctx_](SessionPipe pipe) { return run_session(ctx, std::move(pipe)); };
    }

    void log(const std::string& line) {
        if (deps_.log) deps_.log(line);
    }

    template <class T>
    awaitable<std::optional<bp::PResult<T>>> step(std::string_view label, awaitable<bp::PResult<T>> operation) {
        return ble_step(label, std::move(operation), deps_.timing.step_timeout, deps_.log);
    }

    awaitable<void> pause(Clock::duration d) {
        boost::asio::steady_timer timer(strand_, d);
        co_await timer.async_wait(use_awaitable);
    }

    // Returns false when the task should end: the switch queue closed while off, no peripheral
    // opened, or the service was not added. Not getting power is not fatal, because the tick keeps
    // checking.
    awaitable<bool> start_up() {
        auto& state = *ctx_->state;
        if (!state.is_ble_enabled()) {
            for (;;) {
                auto request = co_await control_.recv(use_awaitable);
                if (!request) co_return false;
                // A request to switch off while already off is ignored.
                if (!*request) continue;
                state.set_ble_enabled(true);
                break;
            }
        }

        auto [events_tx, events_rx] = bp::make_event_queue();
        events_.emplace(std::move(events_rx));
        // Starts out as an error, so a missing opener is reported as unavailable.
        bp::PResult<std::unique_ptr<bp::Peripheral>> opened = bp::layer_error("no Bluetooth peripheral layer");
        if (deps_.open_peripheral) {
            auto opening = deps_.open_peripheral(std::move(events_tx));
            opened = co_await std::move(opening);
        }
        if (!opened) {
            state.set_ble_status("unavailable");
            log(ble_line::unavailable(opened.error().detail));
            co_return false;
        }
        peripheral_ = std::move(*opened);

        powered_ = false;
        for (int i = 0; i < deps_.timing.power_tries; ++i) {
            auto checking = step("power check", peripheral_->is_powered());
            auto checked = co_await std::move(checking);
            // `checked` is empty on timeout. An empty result, an error or a false reading each
            // count as unpowered, so the task pauses and tries again, up to power_tries times.
            if (checked && checked->ok() && **checked) {
                powered_ = true;
                break;
            }
            co_await pause(deps_.timing.power_pause);
        }

        auto adding = step("add service", peripheral_->add_service(ble_service()));
        auto added = co_await std::move(adding);
        // A timed-out add logs nothing more here, since ble_step has already logged the timeout
        // line.
        if (!added || !added->ok()) {
            state.set_ble_status("unavailable");
            if (added) log(ble_line::service_failed(bp::display(added->error())));
            co_return false;
        }

        advertising_ = false;
        switch_on_ = state.is_ble_enabled();
        co_await sync_advertising();
        publish_status();
        log(ble_line::ready(powered_, true, advertising_));
        co_return true;
    }

    awaitable<void> serve() {
        auto w = std::make_shared<Waits>(strand_);
        struct Ending {
            std::shared_ptr<Waits>& w;
            ~Ending() { w->cancel_all(); }
        } ending{w};

        // The first tick falls due at once; missed ticks fall due one after another.
        auto next_tick = Clock::now();
        for (;;) {
            arm_events(w, *events_);
            arm(w, &Waits::outgoing, outgoing_rx_);
            arm(w, &Waits::control, control_);
            // Index 0 is the tick, 1 the events, 2 the outgoing messages and 3 the switch
            // requests.
            const std::array<bool, 4> ready{Clock::now() >= next_tick, events_->ready(),
                                            w->outgoing.item.has_value(), w->control.item.has_value()};
            int chosen = -1;
            // The scan starts at a random index and wraps. With start=2 and ready {1,0,0,1}, index
            // 3 is chosen ahead of 0, so no source is favoured by its position.
            const int start = static_cast<int>(rng_() % ready.size());
            for (int i = 0; i < 4 && chosen < 0; ++i)
                if (ready[(start + i) % 4]) chosen = (start + i) % 4;
            if (chosen < 0) {
                // Nothing is ready, so the loop sleeps until the next tick, and any completion
                // cuts the wait short. as_tuple turns that cancellation into a value instead of an
                // exception.
                w->timer.expires_at(next_tick);
                co_await w->timer.async_wait(boost::asio::as_tuple(use_awaitable));
                continue;
            }
            // Every co_await in this file awaits a plain call or a named awaitable: GCC 12
            // mishandles declarations in conditions and non-trivial temporaries inside
            // co_await expressions.
            if (chosen == 0) {
                next_tick += deps_.timing.tick;
                co_await on_tick();
            } else if (chosen == 1) {
                co_await serve_event();
            } else if (chosen == 2) {
                co_await serve_outgoing(w->outgoing);
            } else {
                co_await serve_control(w->control);
            }
        }
    }

    awaitable<void> serve_event() {
        // Empty when nothing is waiting, in which case the pass does nothing.
        std::optional<bp::PeripheralEvent> event = events_->try_take();
        if (!event) co_return;
        auto handling = on_event(std::move(*event));
        co_await std::move(handling);
    }
    awaitable<void> serve_outgoing(Slot<BleOutgoing>& slot) {
        std::optional<BleOutgoing> item = take(slot);
        // An ended outgoing queue only closes its slot.
        if (item) co_await send_message(*item);
    }
    awaitable<void> serve_control(Slot<bool>& slot) {
        std::optional<bool> request = take(slot);
        // Once the switch queue has ended, its slot closes and the loop keeps serving the other
        // sources.
        if (request) co_await on_control(*request);
    }

    // Moves advertising_ toward switch_on_ && powered_. A failed or timed-out start leaves it
    // false, so the tick retries it. A stop counts as done whatever its result.
    awaitable<void> sync_advertising() {
        const bool both = switch_on_ && powered_;
        if (both && !advertising_) {
            auto starting = step("start advertising", peripheral_->start_advertising());
            auto started = co_await std::move(starting);
            advertising_ = started && started->ok();
        } else if (!both && advertising_) {
            auto stopping = step("stop advertising", peripheral_->stop_advertising());
            (void)co_await std::move(stopping);
            advertising_ = false;
        }
    }

    void publish_status() {
        // Whenever the switch or the radio is off, every link is dropped, and their sessions end
        // with it.
        if (!(switch_on_ && powered_)) links_.drop_all();
        ctx_->state->set_ble_status(ble_status_text(powered_, switch_on_, advertising_));
    }

    awaitable<void> radio_changed(bool on) {
        log(ble_line::radio(on));
        powered_ = on;
        co_await sync_advertising();
        publish_status();
    }

    awaitable<void> on_tick() {
        auto checking = step("power check", peripheral_->is_powered());
        auto checked = co_await std::move(checking);
        if (!checked) co_return;  // timed out: nothing changes
        const bool on = checked->ok() && **checked;
        if (on != powered_) {
            co_await radio_changed(on);
        } else if (powered_ && switch_on_ && !advertising_) {  // retry advertising
            co_await sync_advertising();
            publish_status();
        }
    }

    awaitable<void> on_event(bp::PeripheralEvent event) {
        if (std::holds_alternative<bp::StateUpdate>(event)) {
            co_await radio_changed(std::get<bp::StateUpdate>(event).is_powered);
        } else if (std::holds_alternative<bp::SubscriptionUpdate>(event)) {
            on_subscription(std::get<bp::SubscriptionUpdate>(event));
        } else if (std::holds_alternative<bp::ReadRequest>(event)) {
            on_read(std::get<bp::ReadRequest>(event));
        } else if (std::holds_alternative<bp::WriteRequest>(event)) {
            on_write(std::get<bp::WriteRequest>(event));
        } else if (std::holds_alternative<bp::CentralCut>(event)) {
            links_.central_cut(std::get<bp::CentralCut>(event).client);
        } else {
            // Advertised no longer: say so, and register it again (or retry at the tick).
            log(ble_line::advertising_released());
            advertising_ = false;
            co_await sync_advertising();
            publish_status();
        }
    }

    void on_subscription(const bp::SubscriptionUpdate& sub) {
        log(ble_line::phone(sub.request.client, sub.subscribed));
        // Only unsubscribing from the notify characteristic drops the central's links; other
        // characteristics are only logged.
        if (!sub.subscribed && sub.request.characteristic == kBleNotifyUuid) links_.drop_central(sub.request.client);
    }

    // Answered whatever the switch and the radio say.
    void on_read(bp::ReadRequest& read) {
        // Any characteristic other than the info one reads as empty text; read_from applies the
        // request's offset.
        const std::string value = read.request.characteristic == kBleInfoUuid ? ble_info(ctx_->host.name) : "";
        read.responder.send({read_from(value, read.offset), bp::RequestStatus::Success});
    }

    void on_write(bp::WriteRequest& write) {
        // Every write is acknowledged first. Only writes to the write characteristic that have at
        // least the 5-byte header, and arrive while the switch is on, go on to the links.
        write.responder.send({bp::RequestStatus::Success});
        if (write.request.characteristic == kBleWriteUuid && switch_on_ && write.value.size() >= kBleFrameHeader)
            links_.take_frame(write.request.client, write.value);
    }

    // `item` lives in the caller's frame until this returns.
    awaitable<void> send_message(const BleOutgoing& item) {
        const std::uint32_t link_id = item.link_id;
        // Its link ended while the text was under way, even when a new link took its id.
        if (!links_.current(link_id, item.seq)) co_return;
        std::vector<bp::Bytes> frames = message_frames(link_id, item.text);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            auto sending = step("notify", peripheral_->update_characteristic(kBleNotifyUuid, std::move(frames[i])));
            auto sent = co_await std::move(sending);
            // A timed-out or failed notification removes the link, and the rest of this message's
            // frames are dropped.
            if (!sent || !sent->ok()) {
                log(ble_line::notify_failed(link_id));
                links_.remove(link_id);
                co_return;
            }
            // The pause follows every frame, including the last.
            co_await pause(deps_.timing.notify_pause);
        }
    }

    awaitable<void> on_control(bool on) {
        switch_on_ = on;
        // Stored in the shared state as well as in switch_on_, so the state follows each request.
        ctx_->state->set_ble_enabled(on);
        co_await sync_advertising();
        publish_status();
    }

    std::shared_ptr<const SessionContext> ctx_;
    QueueReceiver<bool> control_;
    BleDeps deps_;
    Strand strand_;
    std::optional<bp::EventReceiver> events_;
    std::unique_ptr<bp::Peripheral> peripheral_;
    bool powered_ = false;
    bool advertising_ = false;
    bool switch_on_ = false;
    std::shared_ptr<OutgoingSender> outgoing_tx_;
    QueueReceiver<BleOutgoing> outgoing_rx_;
    BleLinks links_;
    std::minstd_rand rng_;
};

}  // namespace

// Spawns the task on a new strand over the caller's executor and waits for it. The unique_ptr
// keeps the task alive in this frame for as long as run refers to it.
awaitable<void> ble_task(std::shared_ptr<const SessionContext> ctx, QueueReceiver<bool> control, BleDeps deps) {
    auto runtime = co_await boost::asio::this_coro::executor;
    Strand strand = boost::asio::make_strand(runtime);
    auto task = std::make_unique<BleTask>(std::move(ctx), std::move(control), std::move(deps), runtime, strand);
    auto running = boost::asio::co_spawn(strand, task->run(), use_awaitable);
    co_await std::move(running);
}

}  // namespace mirovane
