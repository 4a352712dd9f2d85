#pragma once
// A wake-up signal, shared as std::shared_ptr<Kick>; any thread may raise it. What holds:
// - `raise` wakes the oldest waiting `wait()`; with nobody waiting it stores one permit
//   that the next `wait()` takes at once (several raises store one permit).
// - `wait` honours per-operation cancellation, so it may be raced against a timer or
//   another wait (`a || b`). A cancelled wait uses up nothing: a raise that woke it in the
//   same turn passes on to the next waiter, or is stored as the permit.
#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <list>
#include <memory>
#include <mutex>
#include <utility>

#include "core/waiter.h"

namespace mirovane {

namespace detail {

struct KickShared : std::enable_shared_from_this<KickShared> {
    using Sig = void(boost::system::error_code);
    using W = Waiter<Sig, bool>;

    std::mutex mutex;
    bool permit = false;
    std::list<std::shared_ptr<W>> waiting;

    void pass_on_locked(Wakeups& wake) {
        if (waiting.empty())
            permit = true;
        else
            wake_locked(shared_from_this(), waiting, waiting.begin(), wake);
    }

    void resume(const std::shared_ptr<W>& w) {
        Wakeups wake;
        std::unique_lock lock(mutex);
        if (w->cancelled) {
            pass_on_locked(wake);
            lock.unlock();
            w->finish_aborted();
            return;
        }
        lock.unlock();
        w->finish({});
    }
};

}  // namespace detail

class Kick {
public:
    static std::shared_ptr<Kick> create() { return std::shared_ptr<Kick>(new Kick()); }

    void raise() {
        detail::Wakeups wake;
        std::lock_guard lock(s_->mutex);
        s_->pass_on_locked(wake);
    }

    // Completes once raised (at once when a permit is stored, which it uses up).
    template <class Token = boost::asio::use_awaitable_t<>>
    auto wait(Token&& token = {}) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [s = s_](auto handler) { start_wait(s, std::move(handler)); }, token);
    }

private:
    using Shared = detail::KickShared;

    Kick() = default;

    template <class Handler>
    static void start_wait(const std::shared_ptr<Shared>& s, Handler handler) {
        // Even with a permit stored the wait parks and is woken at once: a cancellation in
        // the same turn passes the permit on instead of using it up.
        detail::Wakeups wake;
        std::lock_guard lock(s->mutex);
        detail::park_locked(s, &Shared::waiting, std::make_shared<Shared::W>(std::move(handler), false));
        if (std::exchange(s->permit, false)) s->pass_on_locked(wake);
    }

    std::shared_ptr<Shared> s_ = std::make_shared<Shared>();
};

}  // namespace mirovane
