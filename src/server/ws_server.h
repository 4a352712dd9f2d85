#pragma once
// The WebSocket server for phones on the local network: TCP on every IPv4 interface,
// non-local peers refused and logged, connections closed at once while Wi-Fi is off,
// one ws_connection task per accepted phone. Connections that have not sent their first
// message are bounded (the oldest closed to make room), and the memory a burst of
// connections took is given back to the system once it has passed. Runs on the shared
// multi-thread runtime.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "core/result.h"
#include "server/connection_table.h"
#include "server/ws_options.h"

namespace mirovane {

class WsServer : public std::enable_shared_from_this<WsServer> {
public:
    // Binds options.bind_address (0.0.0.0 unless a test says otherwise) and options.port.
    // The error is the system's text.
    static Result<std::shared_ptr<WsServer>> bind(boost::asio::any_io_executor executor, WsServerOptions options,
                                                  SessionRunner run_session);

    std::uint16_t port() const { return port_; }

    // The accept loop; returns only after stop(). Runs on the listener's own strand
    // whoever awaits it.
    boost::asio::awaitable<void> run();

    // Starts run() detached (tests and setup that do not await it).
    void start();

    // Closes the listener (tests); running connections go on.
    void stop();

    // Open and silent connections (tests).
    const ConnectionTable& connections() const { return *table_; }

    WsServer(boost::asio::any_io_executor io_executor, boost::asio::ip::tcp::acceptor acceptor,
             WsServerOptions options, SessionRunner run_session);

private:
    boost::asio::awaitable<void> accept_loop();
    void log(const std::string& line) const;

    boost::asio::any_io_executor io_executor_;  // connections get their own strands of it
    boost::asio::ip::tcp::acceptor acceptor_;
    WsServerOptions options_;
    SessionRunner run_session_;
    std::shared_ptr<ConnectionTable> table_;
    std::uint16_t port_ = 0;
};

// "cannot listen on port {}: {}", without the line break.
std::string cannot_listen_line(std::uint16_t port, const std::string& error);

// The server task that setup starts: binds, or writes "cannot listen on port {}: {}" and
// returns; otherwise serves for the life of the process.
boost::asio::awaitable<void> ws_server(WsServerOptions options, SessionRunner run_session);

}  // namespace mirovane
