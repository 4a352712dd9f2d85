#pragma once
// One phone connection: the WebSocket opening handshake, then a reader and a writer
// around a session that runs in this task. Ends when the session has ended, every reply
// it queued has been sent and the WebSocket is closed (or the grace timer ran out).
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>

#include "server/connection_table.h"
#include "server/ws_options.h"

namespace mirovane {

// Ends a connection from any thread (the server making room for a newer one): the close
// runs on the connection's strand, also when asked for before the connection has started.
class CloseRequest {
public:
    explicit CloseRequest(boost::asio::any_io_executor strand);
    void operator()() const;

    // On the strand: what closes the connection; run at once when a close was asked for.
    void attach(std::function<void()> abort) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The socket's executor must be a strand: the reader, the writer and the timers share
// the stream through it. `entry` is the connection's place in the server's table (it is
// told when the first message arrives, and leaves the table when the socket closes);
// `close` is the request the table calls to close it. Never throws.
boost::asio::awaitable<void> ws_connection(boost::asio::ip::tcp::socket socket, SessionRunner run_session,
                                          WsTimeouts timeouts, std::unique_ptr<ConnectionTable::Entry> entry,
                                          CloseRequest close);

}  // namespace mirovane
