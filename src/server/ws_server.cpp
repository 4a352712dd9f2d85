#include "server/ws_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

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

bool is_out_of_descriptors(const boost::system::error_code& ec) {
    return ec == asio::error::no_descriptors || ec.value() == ENFILE;
}

// How long the accept loop waits for a closed silent connection's descriptor to come free.
constexpr auto kRoomPause = std::chrono::milliseconds(1);

// What a burst of connections took goes back to the system once it has passed, not only to
// the allocator's free lists, where it would stay for the life of the process.
void give_back_memory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

// Silent connections never take more than a quarter of the open-files limit.
WsLimits bounded_by_open_files(WsLimits limits) {
    rlimit nofile{};
    if (getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur != RLIM_INFINITY)
        limits.silent_total = std::min<std::size_t>(limits.silent_total, std::max<std::size_t>(nofile.rlim_cur / 4, 1));
    limits.silent_per_peer = std::max<std::size_t>(limits.silent_per_peer, 1);
    return limits;
}

}  // namespace

WsServer::WsServer(asio::any_io_executor io_executor, tcp::acceptor acceptor, WsServerOptions options, SessionRunner run_session)
    : io_executor_(std::move(io_executor)), acceptor_(std::move(acceptor)), options_(std::move(options)),
      run_session_(std::move(run_session)),
      table_(std::make_shared<ConnectionTable>(bounded_by_open_files(options_.limits),
                                               give_back_memory)) {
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
            // Out of descriptors: a silent connection makes room, so that a phone waiting
            // behind a flood is let in. Its descriptor is free once its strand has closed it.
            if (is_out_of_descriptors(ec) && table_->close_oldest_silent()) {
                pause.expires_after(kRoomPause);
                co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
                continue;
            }
            // Nothing to close: the next accept would fail at once, so pause instead of spinning.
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
        CloseRequest close(executor);
        auto entry = table_->add(peer.address(), [close] { close(); });
        asio::co_spawn(executor, ws_connection(std::move(socket), run_session_, t, std::move(entry), close),
                       asio::detached);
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
