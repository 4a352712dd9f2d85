#pragma once
// One phone connection: the WebSocket opening handshake, then a reader and a writer
// around a session that runs in this task. Ends when the session has ended, every reply
// it queued has been sent and the WebSocket is closed (or the grace timer ran out).
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "server/ws_options.h"

namespace mirovane {

// The socket's executor must be a strand: the reader, the writer and the timers share
// the stream through it. Never throws.
boost::asio::awaitable<void> ws_connection(boost::asio::ip::tcp::socket socket, SessionRunner run_session,
                                          WsTimeouts timeouts);

}  // namespace mirovane
