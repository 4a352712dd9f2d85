#include "server/ws_connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <memory>

namespace mirovane {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Shared by the reader, the writer and their timers; everything runs on the socket's strand.
struct Connection {
    explicit Connection(tcp::socket socket) : ws(std::move(socket)) {}

    // Ends every pending operation with an error; the stream is unusable afterwards. The
    // reset also drops what the kernel still holds for a peer that stopped reading.
    void abort() {
        boost::system::error_code ec;
        auto& sock = beast::get_lowest_layer(ws).socket();
        sock.set_option(asio::socket_base::linger(true, 0), ec);
        sock.close(ec);
    }

    websocket::stream<beast::tcp_stream> ws;
    std::uint64_t deadline_generation = 0;
};

// Arms a timer that aborts the connection unless disarmed first. A generation number
// keeps an expiry that was already queued when the operation finished from firing.
class Deadline {
public:
    Deadline(std::shared_ptr<Connection> c, asio::any_io_executor ex) : c_(std::move(c)), timer_(std::move(ex)) {}

    void arm(std::chrono::milliseconds limit) {
        auto generation = ++c_->deadline_generation;
        timer_.expires_after(limit);
        timer_.async_wait([c = c_, generation](boost::system::error_code ec) {
            if (!ec && c->deadline_generation == generation) c->abort();
        });
    }
    void disarm() {
        ++c_->deadline_generation;
        timer_.cancel();
    }

private:
    std::shared_ptr<Connection> c_;
    asio::steady_timer timer_;
};

// Text messages go to the session, waiting while 64 are queued (nothing more is read
// meanwhile). Binary messages are dropped; Ping and Close are answered inside the read.
asio::awaitable<void> ws_reader(std::shared_ptr<Connection> c, PipeSender inbound) {
    beast::flat_buffer buffer;
    for (;;) {
        auto [ec, n] = co_await c->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        if (!c->ws.got_text()) {
            buffer.consume(buffer.size());
            continue;
        }
        std::string text = beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
        auto [send_ec, delivered] = co_await inbound.send(std::move(text), asio::as_tuple(asio::use_awaitable));
        if (send_ec || !delivered) co_return;
    }
}

// Sends each queued text as one message, then closes the WebSocket once the session has
// ended. A phone that stops reading is cut off after the write limit; one that never
// answers our Close after the grace period.
asio::awaitable<void> ws_writer(std::shared_ptr<Connection> c, PipeReceiver outbound, WsTimeouts t) {
    Deadline deadline(c, co_await asio::this_coro::executor);
    c->ws.text(true);
    for (;;) {
        auto [ec, item] = co_await outbound.recv(asio::as_tuple(asio::use_awaitable));
        if (ec || !item) break;
        deadline.arm(t.write);
        auto [write_ec, n] = co_await c->ws.async_write(asio::buffer(*item), asio::as_tuple(asio::use_awaitable));
        deadline.disarm();
        if (write_ec) break;
    }
    // The session's next send fails at once instead of filling a queue nobody drains.
    outbound.close();
    deadline.arm(t.close_grace);
    co_await c->ws.async_close(websocket::close_reason{}, asio::as_tuple(asio::use_awaitable));
    deadline.disarm();
}

asio::awaitable<void> run_guarded(SessionRunner run_session, SessionPipe pipe) {
    try {
        co_await run_session(std::move(pipe));
    } catch (...) {
        // A failing session ends only itself; its connection still closes in order.
    }
}

}  // namespace

asio::awaitable<void> ws_connection(tcp::socket socket, SessionRunner run_session, WsTimeouts timeouts) {
    try {
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto c = std::make_shared<Connection>(std::move(socket));
        c->ws.read_message_max(kWsMaxMessage);
        c->ws.auto_fragment(false);
        c->ws.set_option(websocket::stream_base::timeout{timeouts.handshake, websocket::stream_base::none(), false});

        auto [ec] = co_await c->ws.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;

        // No structured bindings here: they do not survive suspension reliably in coroutines
        // with the compiler we build with.
        auto inbound = pipe_queue();
        auto outbound = pipe_queue();
        auto executor = co_await asio::this_coro::executor;
        // The reader is never cancelled mid-read (the stream would be left undefined): it
        // ends when the session drops its queue or when the close completes.
        asio::co_spawn(executor, ws_reader(c, std::move(inbound.first)), asio::detached);
        SessionPipe pipe{"wifi", std::move(inbound.second), std::move(outbound.first)};
        co_await (run_guarded(std::move(run_session), std::move(pipe)) &&
                  ws_writer(c, std::move(outbound.second), timeouts));
    } catch (...) {
        // Nothing a peer sends may end more than its own connection.
    }
}

}  // namespace mirovane
