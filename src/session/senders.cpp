/*
 * Carries every outgoing reply of a session to its outbound pipe and routes each incoming plain
 * message to its handler. send_error and send_sealed both end in send_json, and send_now reads the
 * media subscription and seals what it finds.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/stderr_line.h"
#include "session/session.h"

namespace mirovane::session {

void log_line(const SessionContext& ctx, const std::string& line) {
    // A set log function takes the line in place of standard error, never both.
    if (ctx.log) return ctx.log(line);
    stderr_line(line);
}

awaitable<bool> send_json(Session& s, std::string text) {
    // as_tuple turns a closed or failed pipe into an error code rather than an exception, so the
    // caller just sees false.
    auto [ec, queued] = co_await s.outbound.send(std::move(text), boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return !ec && queued;
}

awaitable<void> send_error(Session& s, Refusal r) {
    std::string text = write_message(refusal(r));
    co_await send_json(s, std::move(text));
}

awaitable<bool> send_sealed(Session& s, const HelperMessage& msg) {
    // Without keys nothing is sealed, so the frame counter is left as it was.
    if (!s.keys) co_return false;
    auto text = write_message(msg);
    // seal_frame advances the counter at once, so a failed send below still uses it up.
    auto envelope = seal_frame(*s.keys, as_bytes(text));
    std::string outer = write_message(out::X{std::move(envelope)});
    co_return co_await send_json(s, std::move(outer));
}

awaitable<bool> send_now(Session& s) {
    auto m = s.media.borrow_and_update();
    HelperMessage now = out::Now{.app = std::move(m.app),
                                 .artist = std::move(m.artist),
                                 .title = std::move(m.title),
                                 .muted = m.muted,
                                 .playing = m.playing,
                                 .volume = m.volume};
    co_return co_await send_sealed(s, now);
}

awaitable<bool> handle_plain(Session& s, Plain msg) {
    if (auto* m = std::get_if<plain::Pake1>(&msg)) co_return co_await handle_pake1(s, *m);
    if (auto* m = std::get_if<plain::Pake3>(&msg)) co_return co_await handle_pake3(s, *m);
    if (auto* m = std::get_if<plain::Hello>(&msg)) co_return co_await handle_hello(s, *m);
    // Any message that is not one of the three kinds above is taken as a sealed envelope.
    co_return co_await handle_sealed(s, std::get<plain::X>(msg));
}

void clear_own_live(Session& s) {
    // Skipped when this session set no entry; the reset makes a second call do nothing.
    if (!s.live_device) return;
    s.ctx->state->clear_live(*s.live_device, s.live_token);
    s.live_device.reset();
}

}  // namespace mirovane::session
