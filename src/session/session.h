#pragma once
// The per-connection session record and the senders every reply goes through. Internal to
// the session module: only the session's own coroutine touches a `Session`.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/session_pipe.h"
#include "core/watch.h"
#include "media/media_snapshot.h"
#include "secure/messages.h"
#include "secure/pake.h"
#include "secure/session_keys.h"
#include "session/session_context.h"
#include "state/app_state.h"

namespace mirovane::session {

using boost::asio::awaitable;

struct Session {
    Session(std::shared_ptr<const SessionContext> c, PipeSender out, std::string_view v)
        : ctx(std::move(c)), outbound(std::move(out)), via(v), media(ctx->media),
          live_token(ctx->state->new_live_token()) {}

    std::shared_ptr<const SessionContext> ctx;
    PipeSender outbound;
    std::string_view via;               // "wifi" or "bluetooth"
    WatchReceiver<MediaSnapshot> media; // this session's own subscription

    std::optional<SessionKeys> keys;    // wiped when replaced or dropped
    std::optional<std::string> device;  // the greeted device
    std::optional<std::chrono::steady_clock::time_point> last_open;
    std::optional<PakeState> pake;      // from "pake1" to the next "pake3"

    // Liveness: a greeting only shows the phone as connected once the first envelope
    // from it opens, which proves it holds the device key; a phone that merely knows a
    // device id cannot. The entry carries this session's token so that ending clears
    // only an entry this session set.
    LiveToken live_token;
    bool key_proven = false;                 // for the current greeting
    std::optional<std::string> live_device;  // the entry this session set

    bool is_wifi() const { return via == "wifi"; }
    std::chrono::steady_clock::time_point now() const {
        return ctx->clock ? ctx->clock() : std::chrono::steady_clock::now();
    }
};

// One line on the context's log (standard error by default).
void log_line(const SessionContext& ctx, const std::string& line);

// Queues one message as it is; false when the transport is gone.
awaitable<bool> send_json(Session& s, std::string text);
// The unencrypted "error" refusal; every caller ends the session right after.
awaitable<void> send_error(Session& s, Refusal r);
// Seals one message with the session keys inside "x"; false without keys or transport.
awaitable<bool> send_sealed(Session& s, const HelperMessage& msg);
// The current now-playing state as a sealed "now"; marks that state seen.
awaitable<bool> send_now(Session& s);

// The message handler: true keeps the session, false ends it.
awaitable<bool> handle_plain(Session& s, Plain msg);
awaitable<bool> handle_pake1(Session& s, const plain::Pake1& m);
awaitable<bool> handle_pake3(Session& s, const plain::Pake3& m);
awaitable<bool> handle_hello(Session& s, const plain::Hello& m);
awaitable<bool> handle_sealed(Session& s, const plain::X& m);

// Removes the live entry this session set, if it still carries this session's token.
void clear_own_live(Session& s);

}  // namespace mirovane::session
