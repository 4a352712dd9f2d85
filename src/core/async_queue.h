#pragma once
// A bounded first-in-first-out queue between coroutines, with exactly one sending and one
// receiving end. What holds:
// - At most `capacity` items are queued (a capacity of 0 counts as 1, so a send never
//   waits for a receiver that waits for it); a full queue makes `send` wait, oldest first.
// - Dropping or closing the sender ends the queue for the receiver once every queued item
//   has been delivered; dropping or closing the receiver drops what is queued, makes every
//   waiting and later send yield false, and completes its own waiting `recv` with nullopt.
// - `recv` and `send` honour per-operation cancellation, so either may be raced against a
//   timer or another wait (`a || b`). A cancelled `recv` takes nothing: an item that
//   arrived in the same turn stays queued for the next receive. A cancelled `send` queues
//   nothing and yields operation_aborted; a send that yields true has queued its item.
#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/waiter.h"

namespace mirovane {

namespace detail {

template <class T>
struct QueueShared : std::enable_shared_from_this<QueueShared<T>> {
    using RecvSig = void(boost::system::error_code, std::optional<T>);
    using SendSig = void(boost::system::error_code, bool);
    using RecvWaiter = Waiter<RecvSig, bool>;
    using SendWaiter = Waiter<SendSig, std::optional<T>>;  // the item to queue

    explicit QueueShared(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}

    std::mutex mutex;
    const std::size_t capacity;
    std::deque<T> items;
    std::size_t reserved = 0;  // free places promised to woken senders
    bool sender_alive = true;
    bool receiver_alive = true;
    std::list<std::shared_ptr<RecvWaiter>> receivers;
    std::list<std::shared_ptr<SendWaiter>> senders;

    bool has_room_locked() const { return items.size() + reserved < capacity; }

    void wake_receiver_locked(Wakeups& wake) {
        if (!receivers.empty() && (!items.empty() || !sender_alive || !receiver_alive))
            wake_locked(this->shared_from_this(), receivers, receivers.begin(), wake);
    }

    void wake_senders_locked(Wakeups& wake) {
        while (!senders.empty() && (!receiver_alive || has_room_locked())) {
            if (receiver_alive) ++reserved;
            wake_locked(this->shared_from_this(), senders, senders.begin(), wake);
        }
    }

    // Takes the oldest item for a receive and lets a waiting sender fill the place.
    T pop_locked(Wakeups& wake) {
        T item = std::move(items.front());
        items.pop_front();
        wake_senders_locked(wake);
        return item;
    }

    void resume(const std::shared_ptr<RecvWaiter>& w) {
        Wakeups wake;
        std::unique_lock lock(mutex);
        if (w->cancelled) {
            wake_receiver_locked(wake);  // another receive may take what this one left
            lock.unlock();
            w->finish_aborted();
            return;
        }
        if (!items.empty()) {
            T item = pop_locked(wake);
            lock.unlock();
            w->finish({}, std::move(item));
            return;
        }
        if (!sender_alive || !receiver_alive) {
            lock.unlock();
            w->finish({}, std::nullopt);
            return;
        }
        repark_locked(receivers, w);
    }

    void resume(const std::shared_ptr<SendWaiter>& w) {
        Wakeups wake;
        std::unique_lock lock(mutex);
        if (receiver_alive) --reserved;
        if (w->cancelled) {
            wake_senders_locked(wake);  // the place goes to the next waiting send
            lock.unlock();
            w->finish_aborted();
            return;
        }
        if (!receiver_alive) {
            lock.unlock();
            w->finish({}, false);
            return;
        }
        items.push_back(std::move(*w->payload));
        wake_receiver_locked(wake);
        lock.unlock();
        w->finish({}, true);
    }
};

}  // namespace detail

template <class T>
class QueueSender {
public:
    explicit QueueSender(std::shared_ptr<detail::QueueShared<T>> s) : s_(std::move(s)) {}
    QueueSender(QueueSender&&) noexcept = default;
    QueueSender& operator=(QueueSender&& other) noexcept {
        if (this != &other) {
            close();
            s_ = std::move(other.s_);
        }
        return *this;
    }
    ~QueueSender() { close(); }

    // Waits while the queue is full. Yields true once the item is queued, false when the
    // receiver is gone (the item is dropped).
    template <class Token = boost::asio::use_awaitable_t<>>
    auto send(T item, Token&& token = {}) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, bool)>(
            [s = s_](auto handler, T value) { start_send(s, std::move(value), std::move(handler)); }, token,
            std::move(item));
    }

    // Never waits: false when the queue is full or the receiver is gone.
    bool try_send(T item) {
        if (!s_) return false;
        detail::Wakeups wake;
        std::lock_guard lock(s_->mutex);
        if (!s_->receiver_alive || !s_->senders.empty() || !s_->has_room_locked()) return false;
        s_->items.push_back(std::move(item));
        s_->wake_receiver_locked(wake);
        return true;
    }

    bool receiver_alive() const {
        if (!s_) return false;
        std::lock_guard lock(s_->mutex);
        return s_->receiver_alive;
    }

    void close() {
        if (!s_) return;
        {
            detail::Wakeups wake;
            std::lock_guard lock(s_->mutex);
            s_->sender_alive = false;
            s_->wake_receiver_locked(wake);
        }
        s_.reset();
    }

private:
    using Shared = detail::QueueShared<T>;

    template <class Handler>
    static void start_send(std::shared_ptr<Shared> s, T item, Handler handler) {
        using Parked = detail::Parked<typename Shared::SendSig>;
        if (!s) return detail::complete_later(Parked(std::move(handler)), boost::system::error_code{}, false);
        detail::Wakeups wake;
        std::unique_lock lock(s->mutex);
        if (!s->receiver_alive) {
            lock.unlock();
            return detail::complete_later(Parked(std::move(handler)), boost::system::error_code{}, false);
        }
        // With room at once the send still parks and is woken at once: the item is queued
        // only when it resumes, so a cancellation in the same turn queues nothing.
        detail::park_locked(s, &Shared::senders,
                            std::make_shared<typename Shared::SendWaiter>(std::move(handler), std::move(item)));
        s->wake_senders_locked(wake);
    }

    std::shared_ptr<Shared> s_;
};

template <class T>
class QueueReceiver {
public:
    explicit QueueReceiver(std::shared_ptr<detail::QueueShared<T>> s) : s_(std::move(s)) {}
    QueueReceiver(QueueReceiver&&) noexcept = default;
    QueueReceiver& operator=(QueueReceiver&& other) noexcept {
        if (this != &other) {
            close();
            s_ = std::move(other.s_);
        }
        return *this;
    }
    ~QueueReceiver() { close(); }

    // The next item, or nullopt once the sender is gone and the queue is drained (or this
    // receiver was closed).
    template <class Token = boost::asio::use_awaitable_t<>>
    auto recv(Token&& token = {}) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::optional<T>)>(
            [s = s_](auto handler) { start_recv(s, std::move(handler)); }, token);
    }

    // Never waits: the oldest item when one is queued.
    std::optional<T> try_recv() {
        if (!s_) return std::nullopt;
        detail::Wakeups wake;
        std::lock_guard lock(s_->mutex);
        if (s_->items.empty()) return std::nullopt;
        return s_->pop_locked(wake);
    }

    // How many items are queued right now.
    std::size_t queued() const {
        if (!s_) return 0;
        std::lock_guard lock(s_->mutex);
        return s_->items.size();
    }

    // How many sends wait for room right now.
    std::size_t waiting_sends() const {
        if (!s_) return 0;
        std::lock_guard lock(s_->mutex);
        return s_->senders.size();
    }

    void close() {
        if (!s_) return;
        {
            detail::Wakeups wake;
            std::lock_guard lock(s_->mutex);
            s_->receiver_alive = false;
            s_->items.clear();
            s_->reserved = 0;
            s_->wake_senders_locked(wake);
            detail::wake_all_locked(s_, s_->receivers, wake);
        }
        s_.reset();
    }

private:
    using Shared = detail::QueueShared<T>;

    template <class Handler>
    static void start_recv(std::shared_ptr<Shared> s, Handler handler) {
        using Parked = detail::Parked<typename Shared::RecvSig>;
        if (!s) return detail::complete_later(Parked(std::move(handler)), boost::system::error_code{}, std::optional<T>{});
        // Even with an item ready the wait parks and is woken at once: the item is taken only
        // when it resumes, so a cancellation in the same turn leaves it queued.
        detail::Wakeups wake;
        std::lock_guard lock(s->mutex);
        detail::park_locked(s, &Shared::receivers, std::make_shared<typename Shared::RecvWaiter>(std::move(handler), false));
        s->wake_receiver_locked(wake);
    }

    std::shared_ptr<Shared> s_;
};

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_async_queue(std::size_t capacity) {
    auto shared = std::make_shared<detail::QueueShared<T>>(capacity);
    return {QueueSender<T>(shared), QueueReceiver<T>(shared)};
}

}  // namespace mirovane
