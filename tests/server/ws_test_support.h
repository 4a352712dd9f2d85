#pragma once
// A real server on a loopback port with an injected session, run by a few runtime
// threads, and small blocking WebSocket clients for the tests.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/ws_server.h"
#include "support/poll.h"

namespace mirovane::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

// Answers every message with "echo:" + message; ends when the phone goes.
inline asio::awaitable<void> echo_session(SessionPipe pipe) {
    while (auto text = co_await pipe.inbound.recv()) {
        if (!co_await pipe.outbound.send("echo:" + *text)) co_return;
    }
}

class Runtime {
public:
    explicit Runtime(int threads = 3) : guard_(asio::make_work_guard(ioc_)) {
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { ioc_.run(); });
    }
    // Lets connections wind down (clients are gone by then) before stopping what is left.
    ~Runtime() {
        guard_.reset();
        poll_until([this] { return ioc_.stopped(); }, std::chrono::seconds(3), std::chrono::milliseconds(10));
        ioc_.stop();
        for (auto& t : threads_) t.join();
    }
    asio::io_context& ioc() { return ioc_; }

private:
    asio::io_context ioc_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

class LogLines {
public:
    std::function<void(const std::string&)> sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Short limits so the fault tests finish in well under a second each.
inline WsTimeouts fast_timeouts() {
    WsTimeouts t;
    t.handshake = std::chrono::milliseconds(300);
    t.write = std::chrono::milliseconds(300);
    t.close_grace = std::chrono::milliseconds(300);
    t.accept_backoff_min = std::chrono::milliseconds(20);
    t.accept_backoff_max = std::chrono::milliseconds(100);
    return t;
}

struct TestServer {
    TestServer(Runtime& rt, SessionRunner runner, WsServerOptions options = {}) {
        options.port = 0;
        options.bind_address = asio::ip::address_v4::loopback();
        if (!options.log) options.log = log.sink();
        auto bound = WsServer::bind(rt.ioc().get_executor(), std::move(options), std::move(runner));
        server = std::move(bound).expect("bind test server");
        server->start();
    }
    ~TestServer() { server->stop(); }
    std::uint16_t port() const { return server->port(); }

    LogLines log;
    std::shared_ptr<WsServer> server;
};

inline void set_receive_timeout(tcp::socket& socket, int millis) {
    timeval tv{millis / 1000, (millis % 1000) * 1000};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

inline tcp::socket raw_connect(asio::io_context& ioc, std::uint16_t port, int timeout_ms = 5000) {
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    set_receive_timeout(socket, timeout_ms);
    return socket;
}

using Client = websocket::stream<tcp::socket>;

// A connected, handshaken client; reads and writes block with a 5 s limit.
inline std::unique_ptr<Client> connect_client(asio::io_context& ioc, std::uint16_t port, const char* path = "/") {
    auto client = std::make_unique<Client>(raw_connect(ioc, port));
    client->read_message_max(1 << 20);
    client->handshake("127.0.0.1", path);
    return client;
}

inline std::string read_text(Client& client) {
    beast::flat_buffer buffer;
    client.read(buffer);
    return beast::buffers_to_string(buffer.data());
}

// The error that ends the next read (success means a message arrived instead).
inline boost::system::error_code read_error(Client& client) {
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    client.read(buffer, ec);
    return ec;
}

// Reads raw bytes until the peer closes; true when it closed within the socket timeout.
inline bool closed_by_peer(tcp::socket& socket) {
    char byte[4096];
    for (int i = 0; i < 1000; ++i) {
        boost::system::error_code ec;
        socket.read_some(asio::buffer(byte), ec);
        if (ec == asio::error::eof || ec == asio::error::connection_reset) return true;
        if (ec) return false;  // timed out
    }
    return false;
}

}  // namespace mirovane::test
