/*
 * Implements the test peripheral and the FakeRadio that drives it. FakeRadio keeps all its state
 * under one mutex: power, advertising, services, per-operation failures and delays, subscriptions
 * and each phone's inbox. Every change bumps a counter and wakes wait_for. The opener binds a
 * FakePeripheral to the radio and keeps its event sender only weakly, so phone calls reach the
 * most recently opened owner, and only while that peripheral lives. Each peripheral operation
 * first passes through behave, which counts it and applies the configured delay and failure, and
 * only then touches the radio's state.
 */
#include "ble_peripheral/fake/fake_peripheral.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <future>

namespace ble_peripheral {

using boost::asio::awaitable;
using boost::asio::use_awaitable;

// Every operation runs behave before touching radio state, so a failing call changes nothing but
// its count.
class FakePeripheral : public Peripheral {
public:
    FakePeripheral(std::shared_ptr<FakeRadio> radio, std::shared_ptr<EventSender> events)
        : radio_(std::move(radio)), events_(std::move(events)) {}

    awaitable<PResult<bool>> is_powered() override {
        // The power is read after any delay, so it reflects set_powered calls made while the call
        // was stalled.
        std::optional<PeripheralError> failure = co_await behave(FakeOp::IsPowered);
        if (failure) co_return *failure;
        std::lock_guard lock(radio_->mutex_);
        co_return radio_->powered_;
    }

    awaitable<PResult<void>> add_service(BleService service) override {
        std::optional<PeripheralError> failure = co_await behave(FakeOp::AddService);
        if (failure) co_return *failure;
        {
            std::lock_guard lock(radio_->mutex_);
            auto& list = radio_->services_;
            // A service whose uuid is already present is replaced in place and keeps its position;
            // any other service is appended.
            auto same = std::find_if(list.begin(), list.end(), [&](const BleService& s) { return s.uuid == service.uuid; });
            if (same != list.end())
                *same = std::move(service);
            else
                list.push_back(std::move(service));
        }
        // Called after the lock block ends, since changed locks mutex_ itself.
        radio_->changed();
        co_return PResult<void>{};
    }

    awaitable<PResult<void>> start_advertising() override { return set_advertising(FakeOp::StartAdvertising, true); }
    awaitable<PResult<void>> stop_advertising() override { return set_advertising(FakeOp::StopAdvertising, false); }

    awaitable<PResult<void>> update_characteristic(Uuid characteristic, Bytes value) override {
        std::optional<PeripheralError> failure = co_await behave(FakeOp::Notify);
        if (failure) co_return *failure;
        {
            std::lock_guard lock(radio_->mutex_);
            // The characteristic is looked up in every service; an unknown one fails without
            // recording a notification or waking waiters.
            bool known = false;
            for (const auto& s : radio_->services_)
                for (const auto& c : s.characteristics) known = known || c.uuid == characteristic;
            if (!known) co_return layer_error("Characteristic not found");
            // Each subscriber's inbox gets a copy before value is moved into the log, so these two
            // lines must stay in this order; a client listed twice receives the value twice.
            for (const auto& client : radio_->subscribers_of(characteristic)) radio_->inboxes_[client].push_back(value);
            radio_->notifications_.push_back({std::chrono::steady_clock::now(), characteristic, std::move(value)});
        }
        radio_->changed();
        co_return PResult<void>{};
    }

private:
    // Counts the call, takes the delay it was given (abandoning the operation cancels
    // it), and gives the failure it was told to report.
    awaitable<std::optional<PeripheralError>> behave(FakeOp op) {
        // b is a copy taken at entry, so fail or delay calls made while this call waits do not
        // change it.
        auto b = radio_->enter(op);
        // Zero or negative delays finish without suspending.
        if (b.delay > std::chrono::steady_clock::duration::zero()) {
            auto ex = co_await boost::asio::this_coro::executor;
            boost::asio::steady_timer timer(ex);
            // duration::max() means stall until abandoned; adding it to now() in expires_after
            // would overflow, so the deadline is set to the latest time point instead.
            if (b.delay == std::chrono::steady_clock::duration::max())
                timer.expires_at(std::chrono::steady_clock::time_point::max());
            else
                timer.expires_after(b.delay);
            co_await timer.async_wait(use_awaitable);
        }
        co_return b.failure;
    }

    // Shared by start and stop; the flag is set only after behave reports no failure.
    awaitable<PResult<void>> set_advertising(FakeOp op, bool on) {
        std::optional<PeripheralError> failure = co_await behave(op);
        if (failure) co_return *failure;
        {
            std::lock_guard lock(radio_->mutex_);
            radio_->advertising_ = on;
        }
        radio_->changed();
        co_return PResult<void>{};
    }

    std::shared_ptr<FakeRadio> radio_;
    std::shared_ptr<EventSender> events_;
};

namespace {

// Queues a request event and waits for its answer, like a handler on a system thread. A
// refused event (the owner gone, or its central cut) is left unanswered, as the system
// sees a dropped responder.
template <class Response>
std::optional<Response> request(const std::shared_ptr<EventSender>& sender, PeripheralEvent event,
                                mirovane::OneshotReceiver<Response> answer, std::chrono::steady_clock::duration limit) {
    // A null sender means no peripheral was opened or the last one opened is gone.
    if (!sender) return std::nullopt;
    const Pushed pushed = sender->push(std::move(event));
    // Only Closed returns early; on Cut the event and its responder were dropped with the lane,
    // and the handler below gets whatever the oneshot reports for that.
    if (pushed == Pushed::Closed) return std::nullopt;
    // The promise and rx are shared into the handler, so both stay valid if this function returns
    // on timeout before the answer comes.
    auto promise = std::make_shared<std::promise<std::optional<Response>>>();
    auto future = promise->get_future();
    auto rx = std::make_shared<mirovane::OneshotReceiver<Response>>(std::move(answer));
    rx->recv([promise, rx](boost::system::error_code ec, std::optional<Response> r) {
        // A receive error means no answer, reported as nothing.
        if (ec) return promise->set_value(std::nullopt);
        if (!r) {
            r.emplace();
            r->status = RequestStatus::UnlikelyError;
        }
        promise->set_value(std::move(r));
    });
    // Blocks the calling thread, which is why phone calls must not run on the owner's runtime.
    if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return future.get();
}

}  // namespace

// The constructor is private; create is the way to get the shared_ptr that shared_from_this in
// opener requires.
std::shared_ptr<FakeRadio> FakeRadio::create(bool powered) { return std::shared_ptr<FakeRadio>(new FakeRadio(powered)); }

PeripheralOpener FakeRadio::opener() {
    // The opener and every FakePeripheral hold the radio, so it outlives the peripherals it opens.
    return [self = shared_from_this()](EventSender events) -> awaitable<PResult<std::unique_ptr<Peripheral>>> {
        auto b = self->enter(FakeOp::Open);
        // Open counts the call and honours a set failure. It then stores the sender weakly, so a
        // later open replaces it and a destroyed peripheral leaves none.
        if (b.failure) co_return *b.failure;
        auto sender = std::make_shared<EventSender>(std::move(events));
        {
            std::lock_guard lock(self->mutex_);
            self->events_ = sender;
        }
        self->changed();
        co_return std::unique_ptr<Peripheral>(std::make_unique<FakePeripheral>(self, std::move(sender)));
    };
}

// Creates the entry on first use; passing nothing clears the failure.
void FakeRadio::fail(FakeOp op, std::optional<PeripheralError> error) {
    std::lock_guard lock(mutex_);
    ops_[op].failure = std::move(error);
}

void FakeRadio::delay(FakeOp op, std::chrono::steady_clock::duration delay) {
    std::lock_guard lock(mutex_);
    ops_[op].delay = delay;
}

FakeRadio::OpBehaviour FakeRadio::enter(FakeOp op) {
    OpBehaviour b;
    {
        std::lock_guard lock(mutex_);
        auto& entry = ops_[op];
        ++entry.calls;
        b = entry;
    }
    // Wakes wait_for, so a test can wait for calls(op) to rise.
    changed();
    return b;
}

void FakeRadio::changed() {
    {
        std::lock_guard lock(mutex_);
        ++change_count_;
    }
    // Waiters are notified after the lock is released.
    changed_cv_.notify_all();
}

void FakeRadio::set_powered(bool on) {
    {
        std::lock_guard lock(mutex_);
        powered_ = on;
    }
    changed();
}

void FakeRadio::report_power(bool on) {
    set_powered(on);
    // Besides the silent change, pushes a StateUpdate; it has no lane, so it goes to the system
    // lane and is taken ahead of any central's events.
    send_event(StateUpdate{on});
}

int FakeRadio::calls(FakeOp op) const {
    std::lock_guard lock(mutex_);
    // find rather than operator[] keeps this const; an op never entered has 0 calls.
    auto it = ops_.find(op);
    return it == ops_.end() ? 0 : it->second.calls;
}

bool FakeRadio::advertising() const {
    std::lock_guard lock(mutex_);
    return advertising_;
}

std::vector<BleService> FakeRadio::services() const {
    std::lock_guard lock(mutex_);
    return services_;
}

std::vector<FakeRadio::Notification> FakeRadio::notifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
}

bool FakeRadio::wait_for(const std::function<bool()>& pred, std::chrono::steady_clock::duration limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::uint64_t seen;
        {
            std::lock_guard lock(mutex_);
            // seen is read before pred runs, so a change landing between pred and the wait ends
            // the wait at once instead of being missed.
            seen = change_count_;
        }
        // pred runs with mutex_ released because it may call accessors such as advertising() that
        // lock it, and std::mutex is not recursive.
        if (pred()) return true;
        std::unique_lock lock(mutex_);
        if (!changed_cv_.wait_until(lock, deadline, [&] { return change_count_ != seen; })) {
            // On timeout pred gets one last check, again unlocked.
            lock.unlock();
            return pred();
        }
    }
}

Uuid FakeRadio::service_of(const Uuid& characteristic) const {
    // The first service holding the characteristic wins; none gives a default Uuid.
    for (const auto& s : services_)
        for (const auto& c : s.characteristics)
            if (c.uuid == characteristic) return s.uuid;
    return Uuid{};
}

std::vector<std::string> FakeRadio::subscribers_of(const Uuid& characteristic) const {
    auto it = subscribed_.find(characteristic);
    // Returns a copy, so callers may iterate while changing inboxes.
    return it == subscribed_.end() ? std::vector<std::string>{} : it->second;
}

void FakeRadio::send_event(PeripheralEvent event) {
    std::shared_ptr<EventSender> sender;
    {
        std::lock_guard lock(mutex_);
        // A strong reference is taken under the lock and the push is done outside it; with no live
        // sender the event is dropped, and the push result is ignored.
        sender = events_.lock();
    }
    if (sender) sender->push(std::move(event));
}

void FakeRadio::subscribe(const std::string& client, const Uuid& characteristic) {
    // A client subscribing twice is listed twice; std::erase in unsubscribe removes every entry of
    // it.
    change_subscribers(characteristic, [&](std::vector<std::string>& list) { list.push_back(client); });
}

void FakeRadio::unsubscribe(const std::string& client, const Uuid& characteristic) {
    change_subscribers(characteristic, [&](std::vector<std::string>& list) { std::erase(list, client); });
}

// Reports the change the way the system's subscription handler does.
void FakeRadio::change_subscribers(const Uuid& characteristic,
                                   const std::function<void(std::vector<std::string>&)>& change) {
    Uuid service;
    std::vector<std::string> current;
    {
        std::lock_guard lock(mutex_);
        auto& list = subscribed_[characteristic];
        change(list);
        current = list;
        service = service_of(characteristic);
    }
    // The table gets the full current list, and its diff decides which SubscriptionUpdate events
    // go out, additions before removals.
    auto diff = subscriber_table_.update(service, characteristic, std::move(current));
    for (auto& id : diff.added) send_event(SubscriptionUpdate{{id, service, characteristic}, true});
    for (auto& id : diff.removed) send_event(SubscriptionUpdate{{id, service, characteristic}, false});
}

std::pair<std::shared_ptr<EventSender>, PeripheralRequest> FakeRadio::request_from(const std::string& client,
                                                                                  const Uuid& characteristic) {
    std::lock_guard lock(mutex_);
    // Sender and request are read under one lock, so the service matches the services at that
    // moment; the sender may be null.
    return {events_.lock(), PeripheralRequest{client, service_of(characteristic), characteristic}};
}

std::optional<ReadResponse> FakeRadio::read(const std::string& client, const Uuid& characteristic,
                                            std::uint64_t offset, std::chrono::steady_clock::duration limit) {
    auto [sender, req] = request_from(client, characteristic);
    // tx travels inside the event to the owner, and rx waits for its answer.
    auto [tx, rx] = mirovane::make_oneshot<ReadResponse>();
    return request(sender, ReadRequest{std::move(req), offset, std::move(tx)}, std::move(rx), limit);
}

std::optional<WriteResponse> FakeRadio::write(const std::string& client, const Uuid& characteristic, Bytes value,
                                              std::uint64_t offset, std::chrono::steady_clock::duration limit) {
    auto [sender, req] = request_from(client, characteristic);
    auto [tx, rx] = mirovane::make_oneshot<WriteResponse>();
    return request(sender, WriteRequest{std::move(req), std::move(value), offset, std::move(tx)}, std::move(rx), limit);
}

bool FakeRadio::write_command(const std::string& client, const Uuid& characteristic, Bytes value) {
    auto [sender, req] = request_from(client, characteristic);
    // rx is dropped at return, so the owner's answer goes nowhere; only Queued counts, so a Cut or
    // Closed push or a missing sender gives false.
    auto [tx, rx] = mirovane::make_oneshot<WriteResponse>();
    return sender && sender->push(WriteRequest{std::move(req), std::move(value), 0, std::move(tx)}) == Pushed::Queued;
}

std::vector<Bytes> FakeRadio::take_received(const std::string& client) {
    std::lock_guard lock(mutex_);
    // Hands back the inbox and leaves it empty; an unknown client gets an empty list and an inbox
    // entry.
    return std::exchange(inboxes_[client], {});
}

}  // namespace ble_peripheral
