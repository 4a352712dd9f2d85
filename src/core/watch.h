#pragma once
// A latest-value broadcast: one sender keeps a value, any number of receivers read it and
// wait for the next change. Receivers see only the newest value: several sends in quick
// succession may reach a waiting receiver as one change. `changed()` honours per-operation
// cancellation, so it can be raced against a timer or another wait.
#include "core/async_queue.h"  // detail::Parked, detail::complete_later

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

namespace mirovane {

namespace detail {

template <class T>
struct WatchShared {
    using Waiter = Parked<void(boost::system::error_code, bool)>;
    struct ParkedWait {
        std::uint64_t id;
        Waiter handler;
        std::shared_ptr<std::uint64_t> seen;  // the waiting receiver's last seen version
    };

    explicit WatchShared(T initial) : value(std::move(initial)) {}

    std::mutex mutex;
    T value;
    std::uint64_t version = 0;
    bool sender_alive = true;
    std::size_t receivers = 0;
    std::list<ParkedWait> waiting;
    std::uint64_t next_waiter_id = 0;
};

}  // namespace detail

template <class T>
class WatchReceiver;

template <class T>
class WatchSender {
public:
    explicit WatchSender(std::shared_ptr<detail::WatchShared<T>> s) : s_(std::move(s)) {}
    WatchSender(WatchSender&&) noexcept = default;
    WatchSender& operator=(WatchSender&& other) noexcept {
        if (this != &other) {
            close();
            s_ = std::move(other.s_);
        }
        return *this;
    }
    ~WatchSender() { close(); }

    // Stores the value (also with no receiver) and wakes every waiting receiver.
    void send(T value) {
        send_modify([&](T& v) { v = std::move(value); });
    }

    // Changes the value in place under the broadcast's lock, then wakes every waiter.
    template <class F>
    void send_modify(F&& change) {
        std::list<typename detail::WatchShared<T>::ParkedWait> woken;
        {
            std::lock_guard lock(s_->mutex);
            change(s_->value);
            ++s_->version;
            woken.swap(s_->waiting);
            for (auto& w : woken) *w.seen = s_->version;
        }
        for (auto& w : woken) detail::complete_later(std::move(w.handler), boost::system::error_code{}, true);
    }

    // A copy of the current value.
    T borrow() const {
        std::lock_guard lock(s_->mutex);
        return s_->value;
    }

    // How many receivers exist right now.
    std::size_t receiver_count() const {
        std::lock_guard lock(s_->mutex);
        return s_->receivers;
    }

    // A new receiver that counts the current value as seen.
    WatchReceiver<T> subscribe() const { return WatchReceiver<T>(s_); }

    // Ends the broadcast: waiting and later `changed()` calls yield false.
    void close() {
        if (!s_) return;
        std::list<typename detail::WatchShared<T>::ParkedWait> woken;
        {
            std::lock_guard lock(s_->mutex);
            s_->sender_alive = false;
            woken.swap(s_->waiting);
        }
        for (auto& w : woken) detail::complete_later(std::move(w.handler), boost::system::error_code{}, false);
        s_.reset();
    }

private:
    std::shared_ptr<detail::WatchShared<T>> s_;
};

template <class T>
class WatchReceiver {
public:
    explicit WatchReceiver(std::shared_ptr<detail::WatchShared<T>> s) : s_(std::move(s)) {
        std::lock_guard lock(s_->mutex);
        ++s_->receivers;
        *seen_ = s_->version;
    }
    // A copy starts from what this receiver has seen.
    WatchReceiver(const WatchReceiver& other) : s_(other.s_) {
        if (!s_) return;
        std::lock_guard lock(s_->mutex);
        ++s_->receivers;
        *seen_ = *other.seen_;
    }
    WatchReceiver(WatchReceiver&& other) noexcept
        : s_(std::move(other.s_)), seen_(std::move(other.seen_)) {}
    WatchReceiver& operator=(WatchReceiver other) noexcept {
        release();
        s_ = std::move(other.s_);
        seen_ = std::move(other.seen_);
        return *this;
    }
    ~WatchReceiver() { release(); }

    // A copy of the current value; does not mark it seen.
    T borrow() const {
        std::lock_guard lock(s_->mutex);
        return s_->value;
    }

    // A copy of the current value, marked seen.
    T borrow_and_update() {
        std::lock_guard lock(s_->mutex);
        *seen_ = s_->version;
        return s_->value;
    }

    // Whether a value was sent since this receiver last looked.
    bool has_changed() const {
        std::lock_guard lock(s_->mutex);
        return s_->version != *seen_;
    }

    // Completes with true once a value newer than the last seen one exists (at once when
    // one already does) and marks it seen; with false when the sender is gone. A change is
    // never missed; one sent between the wake-up and the waiter resuming is reported again
    // unless the waiter reads with borrow_and_update(). A
    // cancelled wait completes with operation_aborted and leaves the receiver usable.
    template <class Token = boost::asio::use_awaitable_t<>>
    auto changed(Token&& token = {}) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, bool)>(
            [this](auto handler) { start_wait(std::move(handler)); }, token);
    }

private:
    void release() {
        if (!s_) return;
        std::lock_guard lock(s_->mutex);
        --s_->receivers;
    }

    template <class Handler>
    void start_wait(Handler handler) {
        using Waiter = typename detail::WatchShared<T>::Waiter;
        auto s = s_;
        std::unique_lock lock(s->mutex);
        if (s->version != *seen_) {
            *seen_ = s->version;
            lock.unlock();
            detail::complete_later(Waiter(std::move(handler)), boost::system::error_code{}, true);
            return;
        }
        if (!s->sender_alive) {
            lock.unlock();
            detail::complete_later(Waiter(std::move(handler)), boost::system::error_code{}, false);
            return;
        }
        // The sender marks the version seen when it wakes this wait, so the change is
        // reported once.
        std::uint64_t id = s->next_waiter_id++;
        s->waiting.push_back({id, Waiter(std::move(handler)), seen_});
        auto& stored = s->waiting.back().handler;
        // The slot must be taken from the stored handler: the erased wrapper owns it now.
        auto slot = stored.handler.get_cancellation_slot();
        if (slot.is_connected()) {
            slot.assign([weak = std::weak_ptr(s), id](boost::asio::cancellation_type) {
                auto shared = weak.lock();
                if (!shared) return;
                std::unique_lock l(shared->mutex);
                for (auto it = shared->waiting.begin(); it != shared->waiting.end(); ++it) {
                    if (it->id != id) continue;
                    auto h = std::move(it->handler);
                    shared->waiting.erase(it);
                    l.unlock();
                    detail::complete_later(std::move(h), boost::system::error_code(boost::asio::error::operation_aborted), false);
                    return;
                }
            });
        }
    }

    std::shared_ptr<detail::WatchShared<T>> s_;
    std::shared_ptr<std::uint64_t> seen_ = std::make_shared<std::uint64_t>(0);  // guarded by s_->mutex
};

// The sender and a first receiver; the receiver may be dropped at once.
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
    auto shared = std::make_shared<detail::WatchShared<T>>(std::move(initial));
    WatchSender<T> tx(shared);
    WatchReceiver<T> rx(shared);
    return {std::move(tx), std::move(rx)};
}

}  // namespace mirovane
