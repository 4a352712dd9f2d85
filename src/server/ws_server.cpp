#include "server/ws_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "server/local_peer.h"
#include "server/ws_connection.h"

namespace mirovane {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Errors that only concern the one connection being accepted; the next accept may go on
// at once. Anything else (out of descriptors or memory) would fail again immediately.
bool is_transient_accept_error(const boost::system::error_code& ec) {
    if (ec.category() != boost::system::system_category() && ec.category() != asio::error::get_system_category())
        return false;
    switch (ec.value()) {
        case ECONNABORTED:
        case EPROTO:
        case EPERM:
        case EINTR:
        case EAGAIN:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

}  // namespace

WsServer::WsServer(asio::any_io_executor io_executor, tcp::acceptor acceptor, WsServerOptions options, SessionRunner run_session)
    : io_executor_(std::move(io_executor)), acceptor_(std::move(acceptor)), options_(std::move(options)),
      run_session_(std::move(run_session)) {
    boost::system::error_code ec;
    port_ = acceptor_.local_endpoint(ec).port();
}

Result<std::shared_ptr<WsServer>> WsServer::bind(asio::any_io_executor executor, WsServerOptions options,
                                                 SessionRunner run_session) {
    tcp::acceptor acceptor(asio::make_strand(executor));
    boost::system::error_code ec;
    tcp::endpoint endpoint(options.bind_address, options.port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return err(ec.message());
    return std::make_shared<WsServer>(executor, std::move(acceptor), std::move(options), std::move(run_session));
}

void WsServer::log(const std::string& line) const {
    if (options_.log) {
        options_.log(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

void WsServer::stop() {
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
        boost::system::error_code ec;
        self->acceptor_.close(ec);
    });
}

asio::awaitable<void> WsServer::run() {
    co_await asio::co_spawn(acceptor_.get_executor(), accept_loop(), asio::use_awaitable);
}

void WsServer::start() { asio::co_spawn(acceptor_.get_executor(), accept_loop(), asio::detached); }

// Runs on the listener's strand, so stop() never races an accept.
asio::awaitable<void> WsServer::accept_loop() {
    auto self = shared_from_this();
    const auto& t = options_.timeouts;
    auto backoff = t.accept_backoff_min;
    asio::steady_timer pause(acceptor_.get_executor());
    for (;;) {
        // The peer's address as accept returns it: a peer that has already reset its
        // connection has no address left to ask the socket for, and must still be logged.
        tcp::endpoint peer;
        auto [ec, socket] = co_await acceptor_.async_accept(asio::make_strand(io_executor_), peer,
                                                            asio::as_tuple(asio::use_awaitable));
        if (!acceptor_.is_open()) co_return;
        if (ec) {
            if (is_transient_accept_error(ec)) continue;
            // Out of descriptors the next accept fails at once: pause instead of spinning.
            pause.expires_after(backoff);
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            backoff = std::min(backoff * 2, t.accept_backoff_max);
            continue;
        }
        backoff = t.accept_backoff_min;

        bool allowed = options_.peer_allowed ? options_.peer_allowed(peer.address()) : is_local_peer(peer.address());
        if (!allowed) {
            log("refused connection from non-local address " + peer.address().to_string());
            continue;
        }
        if (options_.wifi_enabled && !options_.wifi_enabled()) continue;

        auto executor = socket.get_executor();
        asio::co_spawn(executor, ws_connection(std::move(socket), run_session_, t), asio::detached);
    }
}

std::string cannot_listen_line(std::uint16_t port, const std::string& error) {
    return "cannot listen on port " + std::to_string(port) + ": " + error;
}

asio::awaitable<void> ws_server(WsServerOptions options, SessionRunner run_session) {
    auto port = options.port;
    auto log = options.log;
    auto executor = co_await asio::this_coro::executor;
    auto server = WsServer::bind(executor, std::move(options), std::move(run_session));
    if (!server) {
        auto line = cannot_listen_line(port, server.error());
        if (log)
            log(line);
        else
            std::fprintf(stderr, "%s\n", line.c_str());
        co_return;
    }
    co_await (*server)->run();
}

}  // namespace mirovane
