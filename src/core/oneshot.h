#pragma once
// A one-shot channel: the sender delivers at most one value. What holds:
// - `send` yields true exactly when the value reached the channel while the receiver was
//   there; the receiver then gets it from `recv`, `try_recv` or `close`. It yields false
//   when the receiver is gone (or the sender was used), and the value is dropped.
// - Dropping or closing the sender unsent closes the channel: the receiver sees nullopt.
// - `recv` honours per-operation cancellation, so it may be raced against a timer
//   (`a || b`). A cancelled receive takes nothing: a value sent in the same turn stays in
//   the channel for `try_recv`, a later `recv` or `close`.
// - The receiver's `close` settles the channel at once: every later send yields false,
//   and a value that had arrived but was not received is returned, so a receiver that
//   stops waiting can still honour an answer that came just in time.
#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/waiter.h"

namespace mirovane {

namespace detail {

template <class T>
struct OneshotShared : std::enable_shared_from_this<OneshotShared<T>> {
    using Sig = void(boost::system::error_code, std::optional<T>);
    using W = Waiter<Sig, bool>;

    std::mutex mutex;
    std::optional<T> value;
    bool sender_alive = true;
    bool receiver_alive = true;
    std::list<std::shared_ptr<W>> waiting;

    void resume(const std::shared_ptr<W>& w) {
        std::unique_lock lock(mutex);
        if (w->cancelled) {
            lock.unlock();
            w->finish_aborted();
            return;
        }
        if (value || !sender_alive || !receiver_alive) {
            auto v = std::exchange(value, std::nullopt);
            lock.unlock();
            w->finish({}, std::move(v));
            return;
        }
        repark_locked(waiting, w);
    }
};

}  // namespace detail

template <class T>
class OneshotSender {
public:
    explicit OneshotSender(std::shared_ptr<detail::OneshotShared<T>> s) : s_(std::move(s)) {}
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&& other) noexcept {
        if (this != &other) {
            close();
            s_ = std::move(other.s_);
        }
        return *this;
    }
    ~OneshotSender() { close(); }

    // Delivers the value and uses up the sender (see the header comment for what true means).
    bool send(T value) {
        if (!s_) return false;
        auto s = std::move(s_);
        detail::Wakeups wake;
        std::lock_guard lock(s->mutex);
        s->sender_alive = false;
        if (!s->receiver_alive) return false;
        s->value = std::move(value);
        detail::wake_all_locked(s, s->waiting, wake);
        return true;
    }

    // True when the receiver has been dropped (or this sender was used).
    bool is_closed() const {
        if (!s_) return true;
        std::lock_guard lock(s_->mutex);
        return !s_->receiver_alive;
    }

    // Drops the sender unsent: the receiver sees nullopt.
    void close() {
        if (!s_) return;
        auto s = std::move(s_);
        detail::Wakeups wake;
        std::lock_guard lock(s->mutex);
        s->sender_alive = false;
        detail::wake_all_locked(s, s->waiting, wake);
    }

private:
    std::shared_ptr<detail::OneshotShared<T>> s_;
};

template <class T>
class OneshotReceiver {
public:
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotShared<T>> s) : s_(std::move(s)) {}
    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
        if (this != &other) {
            close();
            s_ = std::move(other.s_);
        }
        return *this;
    }
    ~OneshotReceiver() { close(); }

    // The value, or nullopt once the sender was dropped unsent (also for a second receive
    // after the value was taken, and after close).
    template <class Token = boost::asio::use_awaitable_t<>>
    auto recv(Token&& token = {}) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::optional<T>)>(
            [s = s_](auto handler) { start_recv(s, std::move(handler)); }, token);
    }

    // Never waits: the value when it has arrived.
    std::optional<T> try_recv() {
        if (!s_) return std::nullopt;
        std::lock_guard lock(s_->mutex);
        return std::exchange(s_->value, std::nullopt);
    }

    // Closes the channel (every later send yields false) and returns a value that had
    // arrived but was not received. A waiting receive completes with nullopt.
    std::optional<T> close() {
        if (!s_) return std::nullopt;
        // Keep the shared block alive until the lock is released: this may be the last owner.
        auto s = std::move(s_);
        detail::Wakeups wake;
        std::lock_guard lock(s->mutex);
        s->receiver_alive = false;
        auto v = std::exchange(s->value, std::nullopt);
        detail::wake_all_locked(s, s->waiting, wake);
        return v;
    }

private:
    using Shared = detail::OneshotShared<T>;

    template <class Handler>
    static void start_recv(std::shared_ptr<Shared> s, Handler handler) {
        using Parked = detail::Parked<typename Shared::Sig>;
        if (!s) return detail::complete_later(Parked(std::move(handler)), boost::system::error_code{}, std::optional<T>{});
        // Even when settled the wait parks and is woken at once: the value is taken only when
        // it resumes, so a cancellation in the same turn leaves it in the channel.
        detail::Wakeups wake;
        std::lock_guard lock(s->mutex);
        detail::park_locked(s, &Shared::waiting, std::make_shared<typename Shared::W>(std::move(handler), false));
        if (s->value || !s->sender_alive || !s->receiver_alive) detail::wake_all_locked(s, s->waiting, wake);
    }

    std::shared_ptr<Shared> s_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
    auto shared = std::make_shared<detail::OneshotShared<T>>();
    return {OneshotSender<T>(shared), OneshotReceiver<T>(shared)};
}

}  // namespace mirovane
