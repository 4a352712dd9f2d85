// Load and fault suite, loopback only; every loop is bounded in count and time.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>

#include "child_process.h"
#include "support/poll.h"
#include "support/read_file.h"
#include "ws_test_support.h"

namespace mirovane {
namespace {

using namespace test;

// Counts the request in *done only when the reply is exactly "echo:req-<id>" (for id 7,
// "echo:req-7"). A connect, handshake or write error just ends the coroutine, so a failure shows
// as a short count rather than as an exception.
asio::awaitable<void> one_request(std::uint16_t port, int id, std::atomic<int>* done) {
    auto ex = co_await asio::this_coro::executor;
    websocket::stream<tcp::socket> ws(ex);
    auto [ec] = co_await ws.next_layer().async_connect({asio::ip::make_address("127.0.0.1"), port},
                                                        asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    auto [hec] = co_await ws.async_handshake("127.0.0.1", "/", asio::as_tuple(asio::use_awaitable));
    if (hec) co_return;
    std::string request = "req-" + std::to_string(id);
    auto [wec, wn] = co_await ws.async_write(asio::buffer(request), asio::as_tuple(asio::use_awaitable));
    if (wec) co_return;
    beast::flat_buffer buffer;
    auto [rec, rn] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (!rec && beast::buffers_to_string(buffer.data()) == "echo:" + request) ++*done;
    co_await ws.async_close(websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
}

TEST(WsLoad, TwoHundredConnectionsAtOnceEachServed) {
    Runtime rt(4);
    // Two hundred openings at once from one address would be a flood: none is closed here.
    WsServerOptions options;
    // All 200 come from the same loopback address, so the per-peer limit has to rise along with
    // the total. Either one left low would close the earliest connections.
    options.limits.silent_per_peer = options.limits.silent_total = 200;
    TestServer server(rt, echo_session, std::move(options));
    asio::io_context clients;
    std::atomic<int> done{0};
    for (int i = 0; i < 200; ++i) asio::co_spawn(clients, one_request(server.port(), i, &done), asio::detached);
    // run_for caps the client loop at 20 s. Coroutines still pending then are never counted, so a
    // hang fails the EXPECT instead of stalling the suite.
    clients.run_for(std::chrono::seconds(20));
    EXPECT_EQ(done, 200);
}

// True while the server has neither closed nor reset the socket (nothing is read).
bool still_open(tcp::socket& socket) {
    char byte;
    // MSG_PEEK leaves any byte queued and MSG_DONTWAIT returns at once. Only "would block" means
    // open. A return of 0 (orderly close), another error, or a byte already waiting all give
    // false.
    ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

TEST(WsLoad, SilentPeersDoNotStopARealPhone) {
    Runtime rt;
    WsServerOptions options;
    // The 3000 ms limit has to outlast the phone's whole exchange, so all 100 are still open when
    // counted. It must also be short enough for closed_by_peer to see them closed afterwards.
    options.timeouts.handshake = std::chrono::milliseconds(3000);
    // All of them held, so that only the handshake limit closes them.
    options.limits.silent_per_peer = options.limits.silent_total = 200;
    TestServer server(rt, echo_session, std::move(options));
    asio::io_context client_io;

    std::vector<tcp::socket> silent;
    // raw_connect sends no byte, so each socket stays before the handshake and counts as silent.
    for (int i = 0; i < 100; ++i) silent.push_back(raw_connect(client_io, server.port()));

    auto phone = connect_client(client_io, server.port());
    phone->write(asio::buffer(std::string("ping")));
    EXPECT_EQ(read_text(*phone), "echo:ping");
    // Served while every silent peer still held its connection, whatever the machine's load.
    int open = 0;
    for (auto& s : silent) open += still_open(s) ? 1 : 0;
    EXPECT_EQ(open, 100);

    // Each silent peer is closed once the handshake limit has passed.
    int closed = 0;
    for (auto& s : silent) closed += closed_by_peer(s) ? 1 : 0;
    EXPECT_EQ(closed, 100);
}

// The session writes these fields and the test thread reads them while the session runs, hence
// atomics.
struct FloodState {
    std::atomic<int> sent{0};
    std::atomic<bool> ended{false};
};

// After the first message, sends 64 KiB replies for as long as the pipe takes them.
asio::awaitable<void> flood_session(SessionPipe pipe, FloodState* state) {
    // If the pipe ends before any message arrives, nothing is sent and only ended is set.
    if (co_await pipe.inbound.recv()) {
        std::string big(65536, 'x');
        // The 100000 cap keeps the loop finite even if sends never fail. A failed send, once the
        // connection is dropped, breaks out early.
        for (int i = 0; i < 100000; ++i) {
            if (!co_await pipe.outbound.send(big)) break;
            ++state->sent;
        }
    }
    // Set on every path, so the test's poll always has something to see.
    state->ended = true;
}

TEST(WsFault, PhoneThatStopsReadingIsDroppedWithBoundedQueue) {
    Runtime rt;
    FloodState state;
    WsServerOptions options;
    options.timeouts = fast_timeouts();
    TestServer server(rt, [&state](SessionPipe p) { return flood_session(std::move(p), &state); }, std::move(options));
    asio::io_context client_io;
    auto client = connect_client(client_io, server.port());
    int small = 4096;
    ::setsockopt(client->next_layer().native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    client->write(asio::buffer(std::string("go")));

    EXPECT_TRUE(poll_until([&] { return state.ended.load(); }, std::chrono::seconds(5)));
    // What the session got rid of: the queue of 64 plus what the socket buffers took.
    EXPECT_LT(state.sent.load(), 400);
    EXPECT_TRUE(closed_by_peer(client->next_layer()));
}

TEST(WsFault, MalformedFramesCloseOnlyTheirOwnConnection) {
    Runtime rt;
    TestServer server(rt, echo_session);
    asio::io_context client_io;
    auto good = connect_client(client_io, server.port());

    struct Case {
        const char* name;
        std::string bytes;
    };
    // Each case's name says what its byte string breaks. The bytes go straight onto the TCP socket
    // after a normal handshake, so the client's framing never touches them.
    const Case cases[] = {
        {"unmasked text frame", std::string("\x81\x05hello", 7)},
        {"reserved opcode", std::string("\x83\x80\x00\x00\x00\x00", 6)},
        {"oversized control frame", std::string("\x89\xFE\x00\x80\x00\x00\x00\x00", 8) + std::string(128, 'p')},
        {"length claiming 2^63-1", std::string("\x81\xFF\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x00\x00\x00\x00", 14)},
        {"invalid UTF-8 text", std::string("\x81\x82\x00\x00\x00\x00\xC3\x28", 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh connection per case, since each bad frame is expected to end its own connection.
        auto bad = connect_client(client_io, server.port());
        asio::write(bad->next_layer(), asio::buffer(c.bytes));
        EXPECT_TRUE(closed_by_peer(bad->next_layer()));

        // The good connection echoes the case name after every bad frame, which shows it outlived
        // each of them.
        good->write(asio::buffer(std::string(c.name)));
        EXPECT_EQ(read_text(*good), std::string("echo:") + c.name);
    }
}

TEST(WsFault, RunningOutOfDescriptorsDoesNotSpin) {
    const std::string exe = MIROVANE_BINARY_DIR "/tests/server/ws_test_server";
    const std::string err_path = ::testing::TempDir() + "ws_test_server_fd." + std::to_string(::getpid()) + ".err";
    // A separate process keeps the 64-descriptor limit out of the test process. The 20000 ms
    // handshake limit keeps the idle peers from being closed during the measurement.
    ChildProcess child({exe, "--bind", "127.0.0.1", "--nofile", "64", "--handshake-ms", "20000"}, err_path);
    ASSERT_GT(child.pid(), 0);
    auto port_line = child.read_line();
    ASSERT_TRUE(port_line && port_line->starts_with("port ")) << read_file(err_path);
    // substr(5) skips "port " in a line such as "port 40123".
    auto port = std::uint16_t(std::stoi(port_line->substr(5)));

    asio::io_context client_io;
    std::vector<tcp::socket> idle;
    // 150 connections exceed the child's 64 descriptors, so accepts start failing while peers wait
    // in the backlog.
    for (int i = 0; i < 150; ++i) idle.push_back(raw_connect(client_io, port));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the limit is reached by now

    auto before = child.cpu_time();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // An accept loop retrying without pause would burn most of the 1500 ms window. The bound is
    // 300 ms.
    auto used = child.cpu_time() - before;
    EXPECT_LT(used, std::chrono::milliseconds(300)) << "accept loop spins while out of descriptors";

    // Once the idle peers leave, service resumes.
    idle.clear();
    std::optional<std::string> reply;
    // Retries every 100 ms for up to 15 s. Any exception from connect, write or read counts as not
    // back yet.
    poll_until(
        [&] {
            try {
                auto phone = connect_client(client_io, port);
                phone->write(asio::buffer(std::string("back")));
                reply = read_text(*phone);
                return true;
            } catch (const std::exception&) {
                return false;
            }
        },
        std::chrono::seconds(15), std::chrono::milliseconds(100));
    EXPECT_EQ(reply, "echo:back");
}

}  // namespace
}  // namespace mirovane
