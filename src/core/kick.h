#pragma once
// A wake-up signal: `raise` wakes one waiting `wait()`, or, with nobody waiting, stores one
// permit that the next `wait()` takes at once (several raises store one permit). Shared as
// std::shared_ptr<Kick>; any thread may raise. `wait` honours per-operation cancellation.
#include "core/async_queue.h"  // detail::Parked, detail::complete_later

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

namespace mirovane {

class Kick : public std::enable_shared_from_this<Kick> {
public:
    static std::shared_ptr<Kick> create() { return std::shared_ptr<Kick>(new Kick()); }

    void raise() {
        std::unique_lock lock(mutex_);
        if (waiting_.empty()) {
            permit_ = true;
            return;
        }
        auto w = std::move(waiting_.front().handler);
        waiting_.pop_front();
        lock.unlock();
        detail::complete_later(std::move(w), boost::system::error_code{});
    }

    // Completes once raised (at once when a permit is stored, which it uses up).
    template <class Token = boost::asio::use_awaitable_t<>>
    auto wait(Token&& token = {}) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [self = shared_from_this()](auto handler) { self->start_wait(std::move(handler)); }, token);
    }

private:
    using Waiter = detail::Parked<void(boost::system::error_code)>;
    struct ParkedWait {
        std::uint64_t id;
        Waiter handler;
    };

    Kick() = default;

    template <class Handler>
    void start_wait(Handler handler) {
        std::unique_lock lock(mutex_);
        if (permit_) {
            permit_ = false;
            lock.unlock();
            detail::complete_later(Waiter(std::move(handler)), boost::system::error_code{});
            return;
        }
        std::uint64_t id = next_id_++;
        waiting_.push_back({id, Waiter(std::move(handler))});
        // The slot must be taken from the stored handler: the erased wrapper owns it now.
        auto slot = waiting_.back().handler.handler.get_cancellation_slot();
        if (slot.is_connected()) {
            slot.assign([weak = weak_from_this(), id](boost::asio::cancellation_type) {
                auto self = weak.lock();
                if (!self) return;
                std::unique_lock l(self->mutex_);
                for (auto it = self->waiting_.begin(); it != self->waiting_.end(); ++it) {
                    if (it->id != id) continue;
                    auto h = std::move(it->handler);
                    self->waiting_.erase(it);
                    l.unlock();
                    detail::complete_later(std::move(h), boost::system::error_code(boost::asio::error::operation_aborted));
                    return;
                }
            });
        }
    }

    std::mutex mutex_;
    bool permit_ = false;
    std::list<ParkedWait> waiting_;
    std::uint64_t next_id_ = 0;
};

}  // namespace mirovane
