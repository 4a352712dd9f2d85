#pragma once
// FairLanes between the threads that report (any number, pushing) and the one task that
// takes, with a sending and a receiving end. Pushing never waits: an item is queued, or
// cut with its lane, or refused once the receiver is gone (dropped with all it held).
// The receiver waits for a push through a wake-up it may race against other waits.
// `Traits` says what lane an item goes to (nullopt: the system lane), what it costs, and
// what the report of a cut lane is.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ble_peripheral/fair_lanes.h"
#include "core/kick.h"

namespace ble_peripheral {

namespace detail {

template <class T>
struct FairShared {
    explicit FairShared(FairLimits limits) : lanes(limits) {}
    std::mutex mutex;
    FairLanes<T> lanes;
    bool sender_alive = true;
    bool receiver_alive = true;
    bool cut_since_drained = false;
    std::function<void()> on_drained;
    std::shared_ptr<mirovane::Kick> kick = mirovane::Kick::create();
};

}  // namespace detail

template <class T, class Traits>
class FairSender {
public:
    explicit FairSender(std::shared_ptr<detail::FairShared<T>> s) : s_(std::move(s)) {}
    FairSender(FairSender&&) noexcept = default;
    FairSender& operator=(FairSender&& other) noexcept {
        if (this != &other) {
            close();
            s_ = std::move(other.s_);
        }
        return *this;
    }
    ~FairSender() { close(); }

    Pushed push(T item) {
        if (!s_) return Pushed::Closed;
        std::vector<T> dropped;  // destroyed after the lock is released
        Pushed pushed = Pushed::Closed;
        {
            std::lock_guard lock(s_->mutex);
            if (!s_->receiver_alive) {
                dropped.push_back(std::move(item));
                return Pushed::Closed;
            }
            if (auto lane = Traits::lane(item)) {
                const std::size_t bytes = Traits::bytes(item);
                pushed = s_->lanes.push(*lane, std::move(item), bytes, dropped);
            } else {
                s_->lanes.push_system(std::move(item));
                pushed = Pushed::Queued;
            }
            if (!dropped.empty()) s_->cut_since_drained = true;
        }
        s_->kick->raise();
        return pushed;
    }

    bool receiver_alive() const {
        if (!s_) return false;
        std::lock_guard lock(s_->mutex);
        return s_->receiver_alive;
    }

    // Runs on the taker's thread once a burst that was cut has drained: the moment to give
    // what it held back to the system.
    void on_drained(std::function<void()> hook) {
        if (!s_) return;
        std::lock_guard lock(s_->mutex);
        s_->on_drained = std::move(hook);
    }

    void close() {
        if (!s_) return;
        {
            std::lock_guard lock(s_->mutex);
            s_->sender_alive = false;
        }
        s_->kick->raise();
        s_.reset();
    }

private:
    std::shared_ptr<detail::FairShared<T>> s_;
};

template <class T, class Traits>
class FairReceiver {
public:
    explicit FairReceiver(std::shared_ptr<detail::FairShared<T>> s) : s_(std::move(s)) {}
    FairReceiver(FairReceiver&&) noexcept = default;
    FairReceiver& operator=(FairReceiver&& other) noexcept {
        if (this != &other) {
            close();
            s_ = std::move(other.s_);
        }
        return *this;
    }
    ~FairReceiver() { close(); }

    // The next item in turn; a cut lane gives Traits::cut(lane) once.
    std::optional<T> try_take() {
        if (!s_) return std::nullopt;
        std::function<void()> drained;
        std::optional<T> out;
        {
            std::lock_guard lock(s_->mutex);
            auto taken = s_->lanes.take();
            if (!taken) return std::nullopt;
            out = taken->item ? std::move(taken->item) : std::optional<T>(Traits::cut(taken->lane));
            if (s_->cut_since_drained && s_->lanes.empty()) {
                s_->cut_since_drained = false;
                drained = s_->on_drained;
            }
        }
        if (drained) drained();
        return out;
    }

    // Something can be taken now.
    bool ready() const {
        if (!s_) return false;
        std::lock_guard lock(s_->mutex);
        return s_->lanes.ready();
    }
    // A held lane is passed over (but for its cut report) until it is released.
    void hold(const std::string& lane) {
        if (!s_) return;
        std::lock_guard lock(s_->mutex);
        s_->lanes.hold(lane);
    }
    void release(const std::string& lane) {
        if (!s_) return;
        {
            std::lock_guard lock(s_->mutex);
            s_->lanes.release(lane);
        }
        s_->kick->raise();
    }
    // The sender is gone and everything has been taken.
    bool ended() const {
        if (!s_) return true;
        std::lock_guard lock(s_->mutex);
        return !s_->sender_alive && s_->lanes.empty();
    }

    // Completes after a push or the sender's end (at once when one came since the last
    // completed wait); cancellable, and a cancelled wait uses nothing up.
    template <class Token = boost::asio::use_awaitable_t<>>
    auto wait(Token&& token = {}) {
        return s_->kick->wait(std::forward<Token>(token));
    }

    // The next item, waiting for one; nullopt once ended.
    boost::asio::awaitable<std::optional<T>> recv() {
        for (;;) {
            std::optional<T> item = try_take();
            if (item || ended()) co_return item;
            co_await wait(boost::asio::use_awaitable);
        }
    }

    void close() {
        if (!s_) return;
        std::vector<T> dropped;
        {
            std::lock_guard lock(s_->mutex);
            s_->receiver_alive = false;
            s_->lanes.clear(dropped);
        }
        s_.reset();
    }

private:
    std::shared_ptr<detail::FairShared<T>> s_;
};

template <class T, class Traits>
std::pair<FairSender<T, Traits>, FairReceiver<T, Traits>> make_fair_queue(FairLimits limits) {
    auto shared = std::make_shared<detail::FairShared<T>>(limits);
    return {FairSender<T, Traits>(shared), FairReceiver<T, Traits>(shared)};
}

}  // namespace ble_peripheral
