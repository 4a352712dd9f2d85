#pragma once
// A bounded queue between coroutines with exactly one sending and one receiving end.
// Dropping the sender ends the queue for the receiver once every queued item has been
// delivered; dropping the receiver makes every later send fail. `recv` and `send` honour
// per-operation cancellation, so they can be raced against a timer.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace mirovane {

namespace detail {

// A parked completion keeps the executor it must resume on; the type-erased handler's
// own executor cannot be posted to.
template <class Signature>
struct Parked {
    template <class Handler>
    explicit Parked(Handler&& h)
        : executor(boost::asio::get_associated_executor(h, boost::asio::system_executor())),
          handler(std::forward<Handler>(h)) {}
    boost::asio::any_io_executor executor;
    boost::asio::any_completion_handler<Signature> handler;
};

template <class Signature, class... Args>
void complete_later(Parked<Signature> parked, Args... args) {
    auto ex = parked.executor;
    boost::asio::post(ex, [h = std::move(parked.handler), ... a = std::move(args)]() mutable {
        std::move(h)(std::move(a)...);
    });
}

template <class T>
struct QueueShared {
    using RecvHandler = Parked<void(boost::system::error_code, std::optional<T>)>;
    using SendHandler = Parked<void(boost::system::error_code, bool)>;

    explicit QueueShared(std::size_t cap) : capacity(cap) {}

    std::mutex mutex;
    std::size_t capacity;
    std::deque<T> items;
    bool sender_alive = true;
    bool receiver_alive = true;
    std::optional<RecvHandler> receiver_waiting;
    std::uint64_t receive_generation = 0;
    struct ParkedSend {
        T item;
        SendHandler handler;
        std::uint64_t id;
    };
    std::deque<ParkedSend> senders_waiting;
    std::uint64_t next_send_id = 0;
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

    // Waits while the queue is full. Yields false when the receiver is gone.
    template <class Token = boost::asio::use_awaitable_t<>>
    auto send(T item, Token&& token = {}) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, bool)>(
            [s = s_](auto handler, T value) {
                start_send(s, std::move(value), std::move(handler));
            },
            token, std::move(item));
    }

    // Never waits: false when the queue is full or the receiver is gone.
    bool try_send(T item) {
        std::unique_lock lock(s_->mutex);
        if (!s_->receiver_alive || s_->items.size() >= s_->capacity) return false;
        deliver_locked(*s_, std::move(item), lock);
        return true;
    }

    bool receiver_alive() const {
        std::lock_guard lock(s_->mutex);
        return s_->receiver_alive;
    }

    void close() {
        if (!s_) return;
        std::optional<typename detail::QueueShared<T>::RecvHandler> waiter;
        {
            std::lock_guard lock(s_->mutex);
            s_->sender_alive = false;
            if (s_->items.empty()) waiter = std::exchange(s_->receiver_waiting, std::nullopt);
        }
        if (waiter) detail::complete_later(std::move(*waiter), boost::system::error_code{}, std::optional<T>{});
        s_.reset();
    }

private:
    static void deliver_locked(detail::QueueShared<T>& s, T item, std::unique_lock<std::mutex>& lock) {
        if (s.receiver_waiting) {
            auto waiter = std::move(*s.receiver_waiting);
            s.receiver_waiting.reset();
            lock.unlock();
            detail::complete_later(std::move(waiter), boost::system::error_code{}, std::optional<T>(std::move(item)));
            return;
        }
        s.items.push_back(std::move(item));
    }

    template <class Handler>
    static void start_send(std::shared_ptr<detail::QueueShared<T>> s, T item, Handler handler) {
        std::unique_lock lock(s->mutex);
        if (!s->receiver_alive) {
            lock.unlock();
            detail::complete_later(typename detail::QueueShared<T>::SendHandler(std::move(handler)), boost::system::error_code{}, false);
            return;
        }
        if (s->items.size() < s->capacity && s->senders_waiting.empty()) {
            deliver_locked(*s, std::move(item), lock);
            if (lock.owns_lock()) lock.unlock();
            detail::complete_later(typename detail::QueueShared<T>::SendHandler(std::move(handler)), boost::system::error_code{}, true);
            return;
        }
        std::uint64_t id = s->next_send_id++;
        s->senders_waiting.push_back({std::move(item), typename detail::QueueShared<T>::SendHandler(std::move(handler)), id});
        // The slot must be taken from the stored handler: the erased wrapper owns it now.
        auto slot = s->senders_waiting.back().handler.handler.get_cancellation_slot();
        if (slot.is_connected()) {
            slot.assign([weak = std::weak_ptr(s), id](boost::asio::cancellation_type) {
                auto shared = weak.lock();
                if (!shared) return;
                std::unique_lock l(shared->mutex);
                auto& parked = shared->senders_waiting;
                for (auto it = parked.begin(); it != parked.end(); ++it) {
                    if (it->id != id) continue;
                    auto h = std::move(it->handler);
                    parked.erase(it);
                    l.unlock();
                    detail::complete_later(std::move(h), boost::system::error_code(boost::asio::error::operation_aborted), false);
                    return;
                }
            });
        }
    }

    std::shared_ptr<detail::QueueShared<T>> s_;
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

    // The next item, or nullopt once the sender is gone and the queue is drained.
    template <class Token = boost::asio::use_awaitable_t<>>
    auto recv(Token&& token = {}) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::optional<T>)>(
            [s = s_](auto handler) { start_recv(s, std::move(handler)); }, token);
    }

    std::optional<T> try_recv() {
        std::unique_lock lock(s_->mutex);
        if (s_->items.empty()) return std::nullopt;
        T item = std::move(s_->items.front());
        s_->items.pop_front();
        refill_locked(*s_, lock);
        return item;
    }

    void close() {
        if (!s_) return;
        std::deque<typename detail::QueueShared<T>::ParkedSend> parked;
        {
            std::lock_guard lock(s_->mutex);
            s_->receiver_alive = false;
            s_->items.clear();
            parked.swap(s_->senders_waiting);
        }
        for (auto& p : parked)
            detail::complete_later(std::move(p.handler), boost::system::error_code{}, false);
        s_.reset();
    }

private:
    // Moves the oldest parked send into the freed slot and releases that sender.
    static void refill_locked(detail::QueueShared<T>& s, std::unique_lock<std::mutex>& lock) {
        if (s.senders_waiting.empty()) return;
        auto parked = std::move(s.senders_waiting.front());
        s.senders_waiting.pop_front();
        s.items.push_back(std::move(parked.item));
        lock.unlock();
        detail::complete_later(std::move(parked.handler), boost::system::error_code{}, true);
    }

    template <class Handler>
    static void start_recv(std::shared_ptr<detail::QueueShared<T>> s, Handler handler) {
        std::unique_lock lock(s->mutex);
        if (!s->items.empty()) {
            T item = std::move(s->items.front());
            s->items.pop_front();
            refill_locked(*s, lock);
            if (lock.owns_lock()) lock.unlock();
            detail::complete_later(typename detail::QueueShared<T>::RecvHandler(std::move(handler)), boost::system::error_code{}, std::optional<T>(std::move(item)));
            return;
        }
        if (!s->sender_alive) {
            lock.unlock();
            detail::complete_later(typename detail::QueueShared<T>::RecvHandler(std::move(handler)), boost::system::error_code{}, std::optional<T>{});
            return;
        }
        std::uint64_t generation = ++s->receive_generation;
        s->receiver_waiting.emplace(std::move(handler));
        auto slot = s->receiver_waiting->handler.get_cancellation_slot();
        if (slot.is_connected()) {
            slot.assign([weak = std::weak_ptr(s), generation](boost::asio::cancellation_type) {
                auto shared = weak.lock();
                if (!shared) return;
                std::unique_lock l(shared->mutex);
                if (!shared->receiver_waiting || shared->receive_generation != generation) return;
                auto h = std::move(*shared->receiver_waiting);
                shared->receiver_waiting.reset();
                l.unlock();
                detail::complete_later(std::move(h), boost::system::error_code(boost::asio::error::operation_aborted), std::optional<T>{});
            });
        }
    }

    std::shared_ptr<detail::QueueShared<T>> s_;
};

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_async_queue(std::size_t capacity) {
    auto shared = std::make_shared<detail::QueueShared<T>>(capacity);
    return {QueueSender<T>(shared), QueueReceiver<T>(shared)};
}

}  // namespace mirovane
