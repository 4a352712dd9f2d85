// Greeting: "hello" -> "hello_ack", then sealed "welcome" and "now". Every "hello" derives
// fresh keys; a later one in the same session replaces the earlier keys.
#include "session/session.h"

namespace mirovane::session {

awaitable<bool> handle_hello(Session& s, const plain::Hello& m) {
    if (m.v < kProtocolVersion) {
        co_await send_error(s, Refusal::UpdateApp);
        co_return false;
    }
    auto& state = *s.ctx->state;
    auto device = state.find_device(m.id);
    auto device_pk = device ? decode_key32(device->pk) : std::nullopt;
    auto phone_ephemeral = decode_key32(m.e);
    if (!device_pk || !phone_ephemeral) {
        co_await send_error(s, Refusal::Unpaired);
        co_return false;
    }

    auto [helper_ephemeral, keys] = derive_session_keys(m.id, s.ctx->identity, *device_pk, *phone_ephemeral);
    s.keys = std::move(keys);  // assigning over the old keys overwrites them
    // The new greeting has proved nothing yet: the phone shows as connected only once an
    // envelope sealed under these keys opens.
    clear_own_live(s);
    s.key_proven = false;

    if (!co_await send_json(s, write_message(out::HelloAck{helper_ephemeral}))) co_return false;
    out::Welcome welcome{.name = s.ctx->host.name, .version = s.ctx->version};
    if (!co_await send_sealed(s, welcome)) co_return false;
    s.device = m.id;
    s.ctx->media_kick->raise();
    co_return co_await send_now(s);
}

}  // namespace mirovane::session
