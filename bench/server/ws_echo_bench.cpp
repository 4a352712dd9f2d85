// Echo round trips through the real WebSocket server on loopback: latency per message
// and the resident memory that idle connections cost. Not a test; run by hand:
//   bench_ws_echo [connections=50] [messages=200]
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/proc_status.h"
#include "server/ws_server.h"

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using namespace mirovane;
using Clock = std::chrono::steady_clock;

namespace {

// Session handler for the server: each inbound text goes straight back out, and the loop ends when
// a receive yields nothing or a send reports failure.
asio::awaitable<void> echo(SessionPipe pipe) {
    while (auto text = co_await pipe.inbound.recv())
        if (!co_await pipe.outbound.send(std::move(*text))) co_return;
}

long rss_kib() { return bench::status_kib("VmRSS:"); }

// Each round trip awaits its write and then its read before the next starts, so one latency covers
// exactly one message. Every client pushes into the same vector, and all of them run on the main
// thread's client_io.
asio::awaitable<void> client(std::uint16_t port, int messages, std::vector<double>* latencies_us) {
    websocket::stream<asio::ip::tcp::socket> ws(co_await asio::this_coro::executor);
    co_await ws.next_layer().async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::use_awaitable);
    co_await ws.async_handshake("127.0.0.1", "/", asio::use_awaitable);
    std::string payload(200, 'p');  // about the size of a sealed pointer command
    boost::beast::flat_buffer buffer;
    for (int i = 0; i < messages; ++i) {
        auto start = Clock::now();
        co_await ws.async_write(asio::buffer(payload), asio::use_awaitable);
        co_await ws.async_read(buffer, asio::use_awaitable);
        // Empties the buffer so the next read does not append to this reply.
        buffer.consume(buffer.size());
        latencies_us->push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    // With as_tuple, a failed close comes back as a value instead of an exception, so the
    // benchmark carries on.
    co_await ws.async_close(websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
}

}  // namespace

int main(int argc, char** argv) {
    // Positional arguments: the first is connections, the second is messages per connection.
    int connections = argc > 1 ? std::stoi(argv[1]) : 50;
    int messages = argc > 2 ? std::stoi(argv[2]) : 200;

    asio::io_context server_io;
    WsServerOptions options;
    // Port 0 lets the system choose a free port, which server->port() reports later.
    options.port = 0;
    options.bind_address = asio::ip::address_v4::loopback();
    // Every client comes from one address and opens at once: none may be closed as a flood.
    options.limits.silent_per_peer = options.limits.silent_total = std::size_t(std::max(connections, 200));
    auto server = std::move(WsServer::bind(server_io.get_executor(), options, echo)).expect("bind");
    server->start();
    std::vector<std::thread> threads;
    // Two threads serve the server side while every client coroutine runs on the main thread.
    for (int i = 0; i < 2; ++i) threads.emplace_back([&] { server_io.run(); });

    asio::io_context client_io;
    std::vector<double> latencies;
    latencies.reserve(std::size_t(connections) * std::size_t(messages));
    auto start = Clock::now();
    for (int i = 0; i < connections; ++i)
        asio::co_spawn(client_io, client(server->port(), messages, &latencies), asio::detached);
    // Returns only once every spawned client has finished, so the elapsed time covers all round
    // trips.
    client_io.run();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::sort(latencies.begin(), latencies.end());
    // Takes the index p*(n-1), rounded down: with 10,000 latencies, p99 picks index 9,899. An
    // empty list gives 0.
    auto pct = [&](double p) { return latencies.empty() ? 0.0 : latencies[std::size_t(p * double(latencies.size() - 1))]; };
    std::printf("round trips: %zu in %.2f s (%.0f/s), latency p50 %.0f us, p99 %.0f us\n", latencies.size(), seconds,
                double(latencies.size()) / seconds, pct(0.5), pct(0.99));

    // Idle connections: what each costs the process once its handshake is done.
    long before = rss_kib();
    asio::io_context idle_io;
    std::vector<std::unique_ptr<websocket::stream<asio::ip::tcp::socket>>> idle;
    // Synchronous connects and handshakes; the server threads answer them, so idle_io never needs
    // to run.
    for (int i = 0; i < 200; ++i) {
        auto ws = std::make_unique<websocket::stream<asio::ip::tcp::socket>>(idle_io);
        ws->next_layer().connect({asio::ip::make_address("127.0.0.1"), server->port()});
        ws->handshake("127.0.0.1", "/");
        idle.push_back(std::move(ws));
    }
    // Gives the server threads time to set up their sessions before memory is sampled.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::printf("200 idle connections (both ends in this process): +%ld KiB resident\n", rss_kib() - before);

    // Closes the idle sockets first, then stops the server and its io_context before joining the
    // threads.
    idle.clear();
    server->stop();
    server_io.stop();
    for (auto& t : threads) t.join();
}
