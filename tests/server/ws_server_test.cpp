/*
 * Tests the WebSocket server in-process. Each test starts a TestServer around a session coroutine
 * that reads through SessionPipe's inbound side and replies through its outbound side, drives
 * clients on a separate io_context, and checks what the client receives or what the server logs.
 * The sessions either echo, send one final message, or stall on purpose. Together they probe
 * message order, the 65536-byte limit, the 64-message inbound queue, ping handling, the wifi and
 * peer_allowed gates, both directions of closing, and a bind failure on a taken port.
 */
#include "server/ws_server.h"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "support/poll.h"
#include "ws_test_support.h"

namespace mirovane {
namespace {

using namespace test;

// Sends one final message and ends, as a session refusing a phone does.
asio::awaitable<void> final_message_session(SessionPipe pipe) {
    // Whatever the first message holds is ignored. Returning after one send lets the server flush
    // "bye" and then close.
    co_await pipe.inbound.recv();
    co_await pipe.outbound.send("bye");
}

TEST(WsServer, MessagesFlowBothWaysOnAnyPath) {
    Runtime rt;
    TestServer server(rt, echo_session);
    asio::io_context client_io;
    auto client = connect_client(client_io, server.port(), "/any/path?x=1");
    // All three writes go out before any read, so the replies must keep send order.
    for (const char* text : {"one", "two", "three"}) client->write(asio::buffer(std::string(text)));
    EXPECT_EQ(read_text(*client), "echo:one");
    EXPECT_EQ(read_text(*client), "echo:two");
    EXPECT_EQ(read_text(*client), "echo:three");
    EXPECT_TRUE(client->got_text());
}

TEST(WsServer, MessageLimitIs65536Bytes) {
    Runtime rt;
    TestServer server(rt, echo_session);
    asio::io_context client_io;

    auto client = connect_client(client_io, server.port());
    std::string largest(65536, 'a');
    client->write(asio::buffer(largest));
    EXPECT_EQ(read_text(*client), "echo:" + largest);

    // The same limit holds for a message sent in fragments.
    client->auto_fragment(true);
    client->write_buffer_bytes(4096);
    client->write(asio::buffer(largest));
    EXPECT_EQ(read_text(*client), "echo:" + largest);

    for (bool fragmented : {false, true}) {
        SCOPED_TRACE(fragmented ? "fragmented" : "one frame");
        auto over = connect_client(client_io, server.port());
        over->auto_fragment(fragmented);
        over->write_buffer_bytes(4096);
        boost::system::error_code ec;
        // The error_code overload keeps a write cut short by the server's close from throwing.
        over->write(asio::buffer(std::string(65537, 'a')), ec);
        // No echo: the connection ends. The server's Close 1009 may be lost to the reset
        // that its close causes while our unread payload is still arriving.
        EXPECT_TRUE(read_error(*over));
        // The code is checked only when a Close frame arrived at all.
        if (over->reason().code != websocket::close_code::none) {
            EXPECT_EQ(over->reason().code, websocket::close_code::too_big);
        }
    }
}

TEST(WsServer, BinaryMessagesAreIgnored) {
    Runtime rt;
    TestServer server(rt, echo_session);
    asio::io_context client_io;
    auto client = connect_client(client_io, server.port());
    client->binary(true);
    // The binary frame yields no echo, so the first reply must be the one for "after".
    client->write(asio::buffer(std::string("\x01\x02")));
    client->text(true);
    client->write(asio::buffer(std::string("after")));
    EXPECT_EQ(read_text(*client), "echo:after");
}

// Reads nothing until the connection's reader waits for room (or a deadline passes), notes
// how many messages were queued then, and echoes from there on.
asio::awaitable<void> busy_until_full_session(SessionPipe pipe, std::atomic<std::size_t>* queued_when_full) {
    asio::steady_timer tick(co_await asio::this_coro::executor);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A nonzero waiting_sends() means the connection's reader is blocked on a full queue. The loop
    // polls every 2 ms, for at most 10 s.
    while (pipe.inbound.waiting_sends() == 0 && std::chrono::steady_clock::now() < deadline) {
        tick.expires_after(std::chrono::milliseconds(2));
        co_await tick.async_wait(asio::use_awaitable);
    }
    *queued_when_full = pipe.inbound.queued();
    co_await echo_session(std::move(pipe));
}

TEST(WsServer, BusySessionHoldsSixtyFourMessagesThenLosesNothingAndKeepsOrder) {
    Runtime rt;
    std::atomic<std::size_t> queued_when_full{0};
    TestServer server(rt, [&queued_when_full](SessionPipe pipe) {
        return busy_until_full_session(std::move(pipe), &queued_when_full);
    });
    asio::io_context client_io;
    auto client = connect_client(client_io, server.port());
    // 129 messages are more than two full queues, so the reader has to block and resume. ASSERT
    // stops at the first reply out of order.
    const int count = 2 * 64 + 1;
    for (int i = 0; i < count; ++i) client->write(asio::buffer("m" + std::to_string(i)));
    for (int i = 0; i < count; ++i) ASSERT_EQ(read_text(*client), "echo:m" + std::to_string(i));
    // The reader stopped taking messages once 64 were waiting for the session.
    EXPECT_EQ(queued_when_full, 64u);
}

TEST(WsServer, PingIsAnsweredAndNeverReachesTheSession) {
    Runtime rt;
    TestServer server(rt, echo_session);
    asio::io_context client_io;
    auto client = connect_client(client_io, server.port());
    std::string pong;
    // The callback runs inside reads, so the pong is recorded while read_text works its way to the
    // echo.
    client->control_callback([&](websocket::frame_type kind, beast::string_view payload) {
        if (kind == websocket::frame_type::pong) pong = std::string(payload);
    });
    client->ping("abc");
    client->write(asio::buffer(std::string("after")));
    EXPECT_EQ(read_text(*client), "echo:after");
    EXPECT_EQ(pong, "abc");
}

TEST(WsServer, PlainHttpRequestGetsNoSession) {
    Runtime rt;
    std::atomic<int> sessions{0};
    TestServer server(rt, [&sessions](SessionPipe pipe) {
        ++sessions;
        return echo_session(std::move(pipe));
    });
    asio::io_context client_io;
    auto socket = raw_connect(client_io, server.port());
    // A plain GET without upgrade headers: the connection must close without starting a session.
    asio::write(socket, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n")));
    EXPECT_TRUE(closed_by_peer(socket));
    EXPECT_EQ(sessions, 0);
}

TEST(WsServer, WifiSwitchClosesNewConnectionsSilently) {
    Runtime rt;
    std::atomic<bool> wifi{false};
    WsServerOptions options;
    // The switch is consulted for new connections. Running ones are left alone, as the later
    // writes show.
    options.wifi_enabled = [&] { return wifi.load(); };
    TestServer server(rt, echo_session, std::move(options));
    asio::io_context client_io;

    auto socket = raw_connect(client_io, server.port());
    EXPECT_TRUE(closed_by_peer(socket));  // before any handshake byte

    wifi = true;
    auto client = connect_client(client_io, server.port());
    client->write(asio::buffer(std::string("hi")));
    EXPECT_EQ(read_text(*client), "echo:hi");

    // A connection that is already running is left to its session.
    wifi = false;
    client->write(asio::buffer(std::string("still")));
    EXPECT_EQ(read_text(*client), "echo:still");
    // Closing for wifi off writes nothing to the log, unlike refusing a peer.
    EXPECT_TRUE(server.log.lines().empty());
}

TEST(WsServer, RefusedPeerIsLoggedAndClosedEvenWithWifiOff) {
    Runtime rt;
    WsServerOptions options;
    // Rejecting every address, loopback included, drives the refusal path. Its log line appears
    // although wifi is off.
    options.peer_allowed = [](const asio::ip::address&) { return false; };
    options.wifi_enabled = [] { return false; };
    TestServer server(rt, echo_session, std::move(options));
    asio::io_context client_io;
    auto socket = raw_connect(client_io, server.port());
    EXPECT_TRUE(closed_by_peer(socket));
    EXPECT_EQ(server.log.lines(), std::vector<std::string>{"refused connection from non-local address 127.0.0.1"});
}

TEST(WsServer, SessionEndSendsQueuedRepliesThenEmptyClose) {
    Runtime rt;
    TestServer server(rt, final_message_session);
    asio::io_context client_io;
    auto client = connect_client(client_io, server.port());
    client->write(asio::buffer(std::string("hello")));
    EXPECT_EQ(read_text(*client), "bye");
    EXPECT_EQ(read_error(*client), websocket::error::closed);
    // A Close frame with no status code shows up as close_code::none.
    EXPECT_EQ(client->reason().code, websocket::close_code::none);  // Close without a code
}

TEST(WsServer, ClientThatNeverAnswersCloseIsCutAfterGrace) {
    Runtime rt;
    WsServerOptions options;
    // fast_timeouts shortens the grace the server allows for the Close reply.
    options.timeouts = fast_timeouts();
    TestServer server(rt, final_message_session, std::move(options));
    asio::io_context client_io;
    auto client = connect_client(client_io, server.port());
    client->write(asio::buffer(std::string("hello")));
    // Read the raw bytes (reply and Close) without ever answering the Close.
    EXPECT_TRUE(closed_by_peer(client->next_layer()));
}

TEST(WsServer, PhoneClosingEndsTheSession) {
    Runtime rt;
    std::atomic<bool> ended{false};
    // The inner lambda's parameters live in its coroutine frame. The outer closure can therefore
    // be destroyed without leaving the running session pointing into it.
    auto session = [&ended](SessionPipe pipe) -> asio::awaitable<void> {
        return [](SessionPipe p, std::atomic<bool>* flag) -> asio::awaitable<void> {
            // recv returns empty once the phone's Close reaches the session.
            while (co_await p.inbound.recv()) {
            }
            *flag = true;
        }(std::move(pipe), &ended);
    };
    TestServer server(rt, session);
    asio::io_context client_io;
    auto client = connect_client(client_io, server.port());
    client->close(websocket::close_code::normal);  // returns once the server's Close arrived
    EXPECT_TRUE(poll_until([&] { return ended.load(); }, std::chrono::seconds(5)));
}

TEST(WsServer, TakenPortIsReportedOnce) {
    Runtime rt;
    TestServer first(rt, echo_session);
    LogLines log;
    WsServerOptions options;
    // Same port and loopback address as the first server, so the bind must fail.
    options.port = first.port();
    options.bind_address = asio::ip::address_v4::loopback();
    options.log = log.sink();
    asio::io_context ioc;
    asio::co_spawn(ioc, ws_server(std::move(options), echo_session), asio::detached);
    // run returns once ws_server gives up, since nothing else is queued on ioc.
    ioc.run();
    auto lines = log.lines();
    // Exactly one line: the failure is logged once and not retried.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "cannot listen on port " + std::to_string(first.port()) + ": Address already in use");
}

}  // namespace
}  // namespace mirovane
