#pragma once
// One phone session over one transport connection or link.
#include <boost/asio/awaitable.hpp>

#include <memory>

#include "core/session_pipe.h"
#include "session/session_context.h"

namespace mirovane {

// Runs the session until the phone or the transport is done: the inbound queue closes,
// a turn passes `idle_timeout` without anything happening, a refusal or an unreadable
// message ends it, or its phone is forgotten. Never speaks first and sends no closing
// message; returning drops both pipe ends, which tells the transport. Runs on a strand of
// the awaiting coroutine's executor; blocking work goes to `ctx->blocking`.
boost::asio::awaitable<void> run_session(std::shared_ptr<const SessionContext> ctx, SessionPipe pipe);

}  // namespace mirovane
