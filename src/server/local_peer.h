#pragma once
// Which peers the WebSocket server lets in: private, loopback and link-local IPv4 only.
// This is not the rule that chooses the computer's own address (see lan_ip.h).
#include <boost/asio/ip/address.hpp>
#include <cstdint>

namespace mirovane {

// 10/8, 127/8, 172.16/12, 192.168/16, 169.254/16; only the first two octets count.
bool is_local_ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);

// The listener is IPv4 only; any other family is refused.
bool is_local_peer(const boost::asio::ip::address& peer);

}  // namespace mirovane
