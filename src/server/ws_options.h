#pragma once
// Settings of the WebSocket transport. Defaults are the production values; tests shrink
// the time limits and replace the peer filter, the Wi-Fi switch and the log sink.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/session_pipe.h"

namespace mirovane {

inline constexpr std::uint16_t kWsPort = 47821;
inline constexpr std::size_t kWsMaxMessage = 65536;  // per message and per frame

// Runs one phone session over the pipe; returns when the session ends. Setup binds the
// session module's run_session here, so the server never depends on it.
using SessionRunner = std::function<boost::asio::awaitable<void>(SessionPipe)>;

struct WsTimeouts {
    // A phone sends its upgrade request, and then its first message, as soon as it has
    // connected: each is one small TCP segment, so even three losses in a row on a poor
    // Wi-Fi (retransmitted after 1, 2 and 4 s) arrive well within these.
    std::chrono::milliseconds handshake{10'000};     // opening handshake, request included
    std::chrono::milliseconds first_message{10'000}; // from the upgrade to the phone's first message
    std::chrono::milliseconds write{30'000};         // one message to a phone that stopped reading
    std::chrono::milliseconds close_grace{5'000};    // waiting for the phone's Close
    std::chrono::milliseconds accept_backoff_min{100};
    std::chrono::milliseconds accept_backoff_max{1'000};
};

// Connections that have not yet sent their first message ("silent"). A phone keeps one
// connection and at most a few while it reconnects; making room closes the oldest silent
// connection, never one that has spoken.
struct WsLimits {
    std::size_t silent_per_peer = 16;
    // At most a quarter of the open-files limit too, so that silent connections alone never
    // use up the descriptors the phones' connections and the rest of the helper need.
    std::size_t silent_total = 256;
    std::size_t burst = 64;  // open connections that make a burst whose memory is given back after it
};

struct WsServerOptions {
    std::uint16_t port = kWsPort;                    // 0 picks a free port (tests)
    // Every IPv4 interface; tests listen on loopback only.
    boost::asio::ip::address_v4 bind_address = boost::asio::ip::address_v4::any();
    std::function<bool()> wifi_enabled;              // empty: always on
    std::function<bool(const boost::asio::ip::address&)> peer_allowed;  // empty: is_local_peer
    std::function<void(const std::string&)> log;     // one line, no newline; empty: stderr
    WsTimeouts timeouts;
    WsLimits limits;
};

}  // namespace mirovane
