// Pairing: "pake1" -> "pake2", then "pake3" -> "waiting" -> the user's answer -> "paired"
// or "denied". The pairing key never greets: the phone says "hello" next.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/base64.h"
#include "session/session.h"

namespace mirovane::session {

using boost::asio::as_tuple;
using boost::asio::use_awaitable;

awaitable<bool> handle_pake1(Session& s, const plain::Pake1& m) {
    // A T that is not even 32 bytes counts no attempt against the code.
    auto t = decode_key32(m.t);
    if (!t) co_return false;
    auto code = s.ctx->state->take_code();
    auto st = pake_respond(code, *t);
    if (!st) co_return false;
    auto reply = write_message(out::Pake2{.s = st->s, .mac = helper_confirmation(*st)});
    s.pake = std::move(*st);
    co_return co_await send_json(s, std::move(reply));
}

namespace {

// The user's answer, at most `timeout`; a closed channel or the timeout is a deny. The
// answer is decided once: closing the channel settles it, so an answer the page managed
// to send (its send succeeded) is the one used, even when it landed in the same turn as
// the timeout, and one that comes later is refused to the page.
awaitable<bool> wait_for_answer(OneshotReceiver<bool>& answer, std::chrono::steady_clock::duration timeout) {
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, timeout);
    auto result = co_await (answer.recv(as_tuple(use_awaitable)) || timer.async_wait(as_tuple(use_awaitable)));
    std::optional<bool> allow;
    if (result.index() == 0) {
        auto [ec, value] = std::get<0>(result);
        if (!ec) allow = value;
    }
    if (auto arrived = answer.close()) allow = arrived;
    co_return allow.value_or(false);
}

}  // namespace

awaitable<bool> handle_pake3(Session& s, const plain::Pake3& m) {
    if (!s.pake) co_return false;
    PakeState st = std::move(*s.pake);
    s.pake.reset();

    // A mac that is not base64 is simply a wrong confirmation.
    auto mac = b64_decode(m.mac).value_or(std::vector<std::uint8_t>{});
    if (!verify_client_mac(st, mac)) {
        co_await send_error(s, Refusal::BadCode);
        co_return false;
    }
    auto box = b64_decode(m.box);
    if (!box) co_return false;
    auto opened = open_pairing_box(*box, st);
    if (!opened) co_return false;
    auto hello = read_phone_hello(opened->vec());
    if (!hello) co_return false;
    hello = check_phone_hello(std::move(*hello));
    if (!hello) co_return false;

    auto& state = *s.ctx->state;
    auto pending = state.add_pending(hello->name);
    const std::string request_id = pending.first;
    OneshotReceiver<bool> answer = std::move(pending.second);
    s.ctx->pair_prompt->show_near_tray();
    s.ctx->pair_prompt->notify_pair_request(state.pending_name(request_id).value_or(""));
    std::string waiting = write_message(out::Waiting{});
    if (!co_await send_json(s, std::move(waiting))) {
        state.remove_pending(request_id);
        co_return false;
    }

    bool allow = co_await wait_for_answer(answer, s.ctx->timings.pair_answer_timeout);
    state.remove_pending(request_id);
    if (!allow) {
        co_await send_error(s, Refusal::Denied);
        co_return false;
    }

    // "paired" promises a phone that this computer remembers it: never send it for a
    // device that did not reach the disk.
    auto stored = state.add_device(hello->name, hello->pk);
    if (!stored) {
        log_line(*s.ctx, "pairing refused: " + stored.error());
        co_await send_error(s, Refusal::Denied);
        co_return false;
    }
    const Device& device = *stored;
    PairedInfo info{.id = device.id, .name = s.ctx->host.name, .pk = s.ctx->identity.public_key};
    auto sealed = seal_paired_box(st, as_bytes(write_paired_info(info)));
    std::string reply = write_message(out::Paired{std::move(sealed)});
    co_return co_await send_json(s, std::move(reply));
}

}  // namespace mirovane::session
