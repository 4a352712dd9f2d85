#include "server/ws_connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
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
// The table entry goes with it, so the table counts a connection until its socket closes.
struct Connection {
    Connection(tcp::socket socket, std::unique_ptr<ConnectionTable::Entry> entry)
        : ws(std::move(socket)), silence(ws.get_executor()), entry(std::move(entry)) {}

    // Ends every pending operation with an error; the stream is unusable afterwards. The
    // reset also drops what the kernel still holds for a peer that stopped reading.
    void abort() {
        boost::system::error_code ec;
        auto& sock = beast::get_lowest_layer(ws).socket();
        sock.set_option(asio::socket_base::linger(true, 0), ec);
        sock.close(ec);
    }

    // The phone's first message: it no longer counts as silent.
    void spoke() {
        if (has_spoken) return;
        has_spoken = true;
        silence.cancel();
        if (entry) entry->spoke();
    }

    websocket::stream<beast::tcp_stream> ws;
    std::uint64_t deadline_generation = 0;
    asio::steady_timer silence;  // the limit for the first message
    bool has_spoken = false;
    std::unique_ptr<ConnectionTable::Entry> entry;
};

// Closes the connection unless its first message arrives within `limit` of the upgrade.
void limit_silence(const std::shared_ptr<Connection>& c, std::chrono::milliseconds limit) {
    c->silence.expires_after(limit);
    c->silence.async_wait([weak = std::weak_ptr<Connection>(c)](boost::system::error_code ec) {
        auto c = weak.lock();
        if (!ec && c && !c->has_spoken) c->abort();
    });
}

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
        c->spoke();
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

struct CloseRequest::State {
    explicit State(asio::any_io_executor s) : strand(std::move(s)) {}
    asio::any_io_executor strand;
    bool requested = false;          // on the strand
    std::function<void()> abort;     // on the strand
};

CloseRequest::CloseRequest(asio::any_io_executor strand) : state_(std::make_shared<State>(std::move(strand))) {}

void CloseRequest::operator()() const {
    asio::post(state_->strand, [state = state_] {
        state->requested = true;
        if (state->abort) state->abort();
    });
}

void CloseRequest::attach(std::function<void()> abort) const {
    state_->abort = std::move(abort);
    if (state_->requested) state_->abort();
}

asio::awaitable<void> ws_connection(tcp::socket socket, SessionRunner run_session, WsTimeouts timeouts,
                                    std::unique_ptr<ConnectionTable::Entry> entry, CloseRequest close) {
    try {
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto c = std::make_shared<Connection>(std::move(socket), std::move(entry));
        // A close asked for just before the first message arrived no longer applies.
        close.attach([weak = std::weak_ptr<Connection>(c)] {
            if (auto c = weak.lock(); c && !c->has_spoken) c->abort();
        });
        c->ws.read_message_max(kWsMaxMessage);
        c->ws.auto_fragment(false);
        c->ws.set_option(websocket::stream_base::timeout{timeouts.handshake, websocket::stream_base::none(), false});

        auto [ec] = co_await c->ws.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        limit_silence(c, timeouts.first_message);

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
