#pragma once
// An unbounded multi-producer, single-consumer queue from coroutines or threads to one
// blocking consumer thread. `send` never waits, so a coroutine may call it on the shared
// runtime. Senders are copyable; `recv` returns nullopt once every sender is gone and the
// queue is drained.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace mirovane {

namespace detail {

template <class T>
struct UnboundedShared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    std::size_t senders = 1;
    bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class UnboundedSender {
public:
    explicit UnboundedSender(std::shared_ptr<detail::UnboundedShared<T>> s) : s_(std::move(s)) {}
    UnboundedSender(const UnboundedSender& o) : s_(o.s_) {
        if (s_) {
            std::lock_guard lock(s_->mutex);
            ++s_->senders;
        }
    }
    UnboundedSender(UnboundedSender&& o) noexcept : s_(std::move(o.s_)) {}
    UnboundedSender& operator=(UnboundedSender o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    ~UnboundedSender() { release(); }

    // False when the receiver is gone (the value is dropped).
    bool send(T value) const {
        if (!s_) return false;
        {
            std::lock_guard lock(s_->mutex);
            if (!s_->receiver_alive) return false;
            s_->items.push_back(std::move(value));
        }
        s_->ready.notify_one();
        return true;
    }

private:
    void release() {
        if (!s_) return;
        bool last;
        {
            std::lock_guard lock(s_->mutex);
            last = --s_->senders == 0;
        }
        if (last) s_->ready.notify_all();
        s_.reset();
    }

    std::shared_ptr<detail::UnboundedShared<T>> s_;
};

template <class T>
class UnboundedReceiver {
public:
    explicit UnboundedReceiver(std::shared_ptr<detail::UnboundedShared<T>> s) : s_(std::move(s)) {}
    UnboundedReceiver(UnboundedReceiver&&) noexcept = default;
    UnboundedReceiver& operator=(UnboundedReceiver&& o) noexcept {
        close();
        s_ = std::move(o.s_);
        return *this;
    }
    UnboundedReceiver(const UnboundedReceiver&) = delete;
    UnboundedReceiver& operator=(const UnboundedReceiver&) = delete;
    ~UnboundedReceiver() { close(); }

    // Blocks until an item arrives; nullopt once every sender is gone and nothing is left.
    std::optional<T> recv() {
        std::unique_lock lock(s_->mutex);
        s_->ready.wait(lock, [&] { return !s_->items.empty() || s_->senders == 0; });
        return pop_locked();
    }

    // Never blocks: nullopt when nothing is queued right now.
    std::optional<T> try_recv() {
        std::lock_guard lock(s_->mutex);
        return pop_locked();
    }

private:
    std::optional<T> pop_locked() {
        if (s_->items.empty()) return std::nullopt;
        std::optional<T> v(std::move(s_->items.front()));
        s_->items.pop_front();
        return v;
    }

    void close() {
        if (!s_) return;
        std::lock_guard lock(s_->mutex);
        s_->receiver_alive = false;
        s_->items.clear();
    }

    std::shared_ptr<detail::UnboundedShared<T>> s_;
};

template <class T>
struct UnboundedChannel {
    UnboundedSender<T> tx;
    UnboundedReceiver<T> rx;
};

template <class T>
UnboundedChannel<T> make_unbounded() {
    auto s = std::make_shared<detail::UnboundedShared<T>>();
    return {UnboundedSender<T>(s), UnboundedReceiver<T>(s)};
}

}  // namespace mirovane
