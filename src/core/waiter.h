#pragma once
// What the awaitable primitives (queue, one-shot, watch, kick) share: a parked wait that
// takes its result only when it resumes.
//
// A waker never hands a result to a waiter. It marks the waiter woken and posts a resume
// step to the waiter's executor; that step takes the result from the primitive's shared
// state under the primitive's lock. A cancellation that arrives between the wake and the
// resume (the other branch of `a || b` finishing in the same turn) is seen by the resume
// step, which then completes with operation_aborted and leaves the result where it was:
// the item stays queued, the value stays in its slot, the change stays unseen, the permit
// stays stored. This holds whenever the racing branches complete one after the other, as
// they do on one thread or one strand.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace mirovane::detail {

// A completion handler with the executor it must run on; the type-erased handler's own
// executor cannot be posted to.
template <class Signature>
struct Parked {
    template <class Handler>
    explicit Parked(Handler&& h)
        : executor(boost::asio::get_associated_executor(h, boost::asio::system_executor())),
          handler(std::forward<Handler>(h)) {}
    boost::asio::any_io_executor executor;
    boost::asio::any_completion_handler<Signature> handler;
};

// Completes a handler that is not parked (the result is known at once) on its executor.
template <class Signature, class... Args>
void complete_later(Parked<Signature> parked, Args... args) {
    auto ex = parked.executor;
    boost::asio::post(ex, [h = std::move(parked.handler), ... a = std::move(args)]() mutable {
        std::move(h)(std::move(a)...);
    });
}

template <class Signature, class Payload>
struct Waiter;

// One parked wait. Its fields are guarded by the owning primitive's mutex. `payload` is
// what the wait brings along (a parked send's item, a watch receiver's seen version).
template <class Payload, class... Args>
struct Waiter<void(boost::system::error_code, Args...), Payload> {
    using Signature = void(boost::system::error_code, Args...);
    enum class Stage { Parked, Woken, Done };

    template <class Handler>
    Waiter(Handler&& h, Payload p) : parked(std::forward<Handler>(h)), payload(std::move(p)) {}

    Parked<Signature> parked;
    Payload payload;
    Stage stage = Stage::Parked;
    bool cancelled = false;  // cancellation arrived after the wake, before the resume

    // Runs the handler in place: only from a resume step, which already runs on the
    // handler's executor.
    void finish(boost::system::error_code ec, Args... args) {
        stage = Stage::Done;
        auto h = std::move(parked.handler);
        std::move(h)(ec, std::move(args)...);
    }
    void finish_aborted() { finish(boost::asio::error::operation_aborted, Args{}...); }
};

// Parks a waiter at the end of `list` (a member of `owner`) and wires its cancellation: a
// cancellation while parked takes it off the list and completes it with operation_aborted;
// one after the wake leaves it to the resume step. Call with `owner->mutex` held.
template <class Owner, class W>
void park_locked(const std::shared_ptr<Owner>& owner, std::list<std::shared_ptr<W>> Owner::*list,
                 std::shared_ptr<W> waiter) {
    (owner.get()->*list).push_back(waiter);
    auto slot = boost::asio::get_associated_cancellation_slot(waiter->parked.handler);
    if (!slot.is_connected()) return;
    slot.assign([weak_owner = std::weak_ptr<Owner>(owner), weak = std::weak_ptr<W>(waiter),
                 list](boost::asio::cancellation_type) {
        auto o = weak_owner.lock();
        auto w = weak.lock();
        if (!o || !w) return;
        std::unique_lock lock(o->mutex);
        if (w->stage == W::Stage::Woken) {
            w->cancelled = true;
            return;
        }
        if (w->stage != W::Stage::Parked) return;
        (o.get()->*list).remove(w);
        w->stage = W::Stage::Done;
        lock.unlock();
        boost::asio::post(w->parked.executor, [w] { w->finish_aborted(); });
    });
}

// Resume steps waiting to be posted once the primitive's lock is released: posting may
// destroy a step at once (on an executor that has shut down), and with it a handler whose
// coroutine frame reaches back into the primitive. Declare it before the lock.
class Wakeups {
public:
    Wakeups() = default;
    Wakeups(const Wakeups&) = delete;
    Wakeups& operator=(const Wakeups&) = delete;
    ~Wakeups() {
        for (auto& [ex, step] : steps_) boost::asio::post(ex, std::move(step));
    }
    void add(boost::asio::any_io_executor ex, std::function<void()> step) {
        steps_.emplace_back(std::move(ex), std::move(step));
    }

private:
    std::vector<std::pair<boost::asio::any_io_executor, std::function<void()>>> steps_;
};

// Takes the waiter off its list and arranges for `owner->resume(waiter)`, which decides
// under the lock what the waiter gets. Call with `owner->mutex` held.
template <class Owner, class W>
void wake_locked(const std::shared_ptr<Owner>& owner, std::list<std::shared_ptr<W>>& list,
                 typename std::list<std::shared_ptr<W>>::iterator it, Wakeups& wakeups) {
    std::shared_ptr<W> w = *it;
    list.erase(it);
    w->stage = W::Stage::Woken;
    auto ex = w->parked.executor;
    wakeups.add(std::move(ex), [owner, w] { owner->resume(w); });
}

// Wakes every waiter on `list`, oldest first. Call with `owner->mutex` held.
template <class Owner, class W>
void wake_all_locked(const std::shared_ptr<Owner>& owner, std::list<std::shared_ptr<W>>& list, Wakeups& wakeups) {
    while (!list.empty()) wake_locked(owner, list, list.begin(), wakeups);
}

// Puts a woken waiter that found nothing to take back at the front of its list; its
// cancellation wiring still holds. Call with `owner->mutex` held.
template <class W>
void repark_locked(std::list<std::shared_ptr<W>>& list, std::shared_ptr<W> waiter) {
    waiter->stage = W::Stage::Parked;
    list.push_front(std::move(waiter));
}

}  // namespace mirovane::detail
