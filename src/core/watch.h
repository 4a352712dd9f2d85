#pragma once
// A latest-value broadcast: one sender keeps a value, any number of receivers read it and
// wait for the next change. What holds:
// - Receivers see only the newest value: several sends in quick succession may reach a
//   waiting receiver as one change. A change is never missed; one that lands between a
//   wake-up and the receiver reading the value may be reported once more.
// - `changed()` completes with true once a value newer than the receiver's last seen one
//   exists, and marks the newest value seen at the moment the receiver resumes; with
//   false once the sender is gone and nothing unseen is left.
// - `changed()` honours per-operation cancellation, so it may be raced against a timer or
//   another wait (`a || b`). A cancelled wait marks nothing seen: a change sent in the
//   same turn is reported by the next `changed()` or `has_changed()`.
// - A waiting `changed()` keeps only the broadcast's shared state, never the receiver
//   object: the receiver may be moved while the wait runs.
#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

#include "core/waiter.h"

namespace mirovane {

namespace detail {

template <class T>
struct WatchShared : std::enable_shared_from_this<WatchShared<T>> {
    using Sig = void(boost::system::error_code, bool);
    using Seen = std::shared_ptr<std::uint64_t>;  // a receiver's last seen version
    using W = Waiter<Sig, Seen>;

    explicit WatchShared(T initial) : value(std::move(initial)) {}

    std::mutex mutex;
    T value;
    std::uint64_t version = 0;
    bool sender_alive = true;
    std::size_t receivers = 0;
    std::list<std::shared_ptr<W>> waiting;

    void resume(const std::shared_ptr<W>& w) {
        std::unique_lock lock(mutex);
        if (w->cancelled) {
            lock.unlock();
            w->finish_aborted();
            return;
        }
        if (version != *w->payload || !sender_alive) {
            bool fresh = version != *w->payload;
            *w->payload = version;
            lock.unlock();
            w->finish({}, fresh);
            return;
        }
        repark_locked(waiting, w);
    }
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
        detail::Wakeups wake;
        std::lock_guard lock(s_->mutex);
        change(s_->value);
        ++s_->version;
        detail::wake_all_locked(s_, s_->waiting, wake);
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
        {
            detail::Wakeups wake;
            std::lock_guard lock(s_->mutex);
            s_->sender_alive = false;
            detail::wake_all_locked(s_, s_->waiting, wake);
        }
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

    // See the header comment. A cancelled wait completes with operation_aborted and leaves
    // the receiver usable.
    template <class Token = boost::asio::use_awaitable_t<>>
    auto changed(Token&& token = {}) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, bool)>(
            [s = s_, seen = seen_](auto handler) { start_wait(s, seen, std::move(handler)); }, token);
    }

private:
    using Shared = detail::WatchShared<T>;

    void release() {
        if (!s_) return;
        std::lock_guard lock(s_->mutex);
        --s_->receivers;
    }

    template <class Handler>
    static void start_wait(const std::shared_ptr<Shared>& s, const typename Shared::Seen& seen, Handler handler) {
        // Even with a change ready the wait parks and is woken at once: the change is marked
        // seen only when it resumes, so a cancellation in the same turn leaves it unseen.
        detail::Wakeups wake;
        std::lock_guard lock(s->mutex);
        detail::park_locked(s, &Shared::waiting, std::make_shared<typename Shared::W>(std::move(handler), seen));
        if (s->version != *seen || !s->sender_alive)
            detail::wake_locked(s, s->waiting, std::prev(s->waiting.end()), wake);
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
