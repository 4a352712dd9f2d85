#pragma once
// A one-shot channel: the sender delivers at most one value; dropping it unsent closes the
// channel, and the receiver then sees nullopt. `recv` honours per-operation cancellation,
// so it can be raced against a timer; a cancelled receive leaves the channel usable.
#include "core/async_queue.h"  // detail::Parked, detail::complete_later

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace mirovane {

namespace detail {

template <class T>
struct OneshotShared {
    using Waiter = Parked<void(boost::system::error_code, std::optional<T>)>;
    std::mutex mutex;
    std::optional<T> value;
    bool sender_alive = true;
    bool receiver_alive = true;
    std::optional<Waiter> waiting;
    std::uint64_t generation = 0;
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

    // Delivers the value and uses up the sender. False when the receiver is gone (or the
    // sender was already used); the value is then dropped.
    bool send(T value) {
        if (!s_) return false;
        auto s = std::move(s_);
        std::unique_lock lock(s->mutex);
        s->sender_alive = false;
        if (!s->receiver_alive) return false;
        if (s->waiting) {
            auto waiter = std::move(*s->waiting);
            s->waiting.reset();
            lock.unlock();
            detail::complete_later(std::move(waiter), boost::system::error_code{}, std::optional<T>(std::move(value)));
            return true;
        }
        s->value = std::move(value);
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
        std::unique_lock lock(s->mutex);
        s->sender_alive = false;
        if (!s->waiting) return;
        auto waiter = std::move(*s->waiting);
        s->waiting.reset();
        lock.unlock();
        detail::complete_later(std::move(waiter), boost::system::error_code{}, std::optional<T>{});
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
    // after the value was taken).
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

    void close() {
        if (!s_) return;
        // Keep the shared block alive until the lock is released: this may be the last owner.
        auto s = std::move(s_);
        std::lock_guard lock(s->mutex);
        s->receiver_alive = false;
        s->value.reset();
    }

private:
    template <class Handler>
    static void start_recv(std::shared_ptr<detail::OneshotShared<T>> s, Handler handler) {
        using Waiter = typename detail::OneshotShared<T>::Waiter;
        if (!s) {
            detail::complete_later(Waiter(std::move(handler)), boost::system::error_code{}, std::optional<T>{});
            return;
        }
        std::unique_lock lock(s->mutex);
        if (s->value || !s->sender_alive) {
            auto value = std::exchange(s->value, std::nullopt);
            lock.unlock();
            detail::complete_later(Waiter(std::move(handler)), boost::system::error_code{}, std::move(value));
            return;
        }
        std::uint64_t generation = ++s->generation;
        s->waiting.emplace(std::move(handler));
        // The slot must be taken from the stored handler: the erased wrapper owns it now.
        auto slot = s->waiting->handler.get_cancellation_slot();
        if (slot.is_connected()) {
            slot.assign([weak = std::weak_ptr(s), generation](boost::asio::cancellation_type) {
                auto shared = weak.lock();
                if (!shared) return;
                std::unique_lock l(shared->mutex);
                if (!shared->waiting || shared->generation != generation) return;
                auto h = std::move(*shared->waiting);
                shared->waiting.reset();
                l.unlock();
                detail::complete_later(std::move(h), boost::system::error_code(boost::asio::error::operation_aborted), std::optional<T>{});
            });
        }
    }

    std::shared_ptr<detail::OneshotShared<T>> s_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
    auto shared = std::make_shared<detail::OneshotShared<T>>();
    return {OneshotSender<T>(shared), OneshotReceiver<T>(shared)};
}

}  // namespace mirovane
