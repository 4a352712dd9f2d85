/*
 * Admits IPv4 peers whose first two octets are private, loopback or link-local; every IPv6 peer,
 * even ::1, is refused.
 */
#include "server/local_peer.h"

namespace mirovane {

bool is_local_ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t, std::uint8_t) {
    return a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
           (a == 169 && b == 254);
}

bool is_local_peer(const boost::asio::ip::address& peer) {
    if (!peer.is_v4()) return false;
    auto o = peer.to_v4().to_bytes();
    return is_local_ipv4(o[0], o[1], o[2], o[3]);
}

}  // namespace mirovane
