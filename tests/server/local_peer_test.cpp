/*
 * Tests is_local_peer on boost::asio addresses. IPv4 private, loopback and link-local ranges are
 * accepted; addresses just outside them and other special ranges are refused, and every IPv6
 * address is refused.
 */
#include "server/local_peer.h"

#include <gtest/gtest.h>

namespace mirovane {
namespace {

TEST(LocalPeer, AcceptsPrivateLoopbackAndLinkLocalOnly) {
    struct Case {
        const char* address;
        bool local;
    };
    // 172.16 and 172.31 pass while 172.15 and 172.32 fall outside; shared, documentation,
    // unspecified, multicast and broadcast addresses are refused.
    const Case cases[] = {
        {"10.1.2.3", true},        {"127.0.0.1", true},       {"172.16.0.1", true},
        {"172.31.255.254", true},  {"192.168.0.10", true},    {"169.254.7.7", true},
        {"172.15.0.1", false},     {"172.32.0.1", false},     {"192.169.0.1", false},
        {"169.253.0.1", false},    {"100.64.0.1", false},     {"203.0.113.9", false},
        {"0.0.0.0", false},        {"224.0.0.251", false},    {"255.255.255.255", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(is_local_peer(boost::asio::ip::make_address(c.address)), c.local);
    }
}

TEST(LocalPeer, RefusesIpv6EvenForMappedLocalAddresses) {
    // Neither IPv6 loopback nor an IPv4-mapped private address counts, so a peer seen through IPv6
    // is never local.
    EXPECT_FALSE(is_local_peer(boost::asio::ip::make_address("::1")));
    EXPECT_FALSE(is_local_peer(boost::asio::ip::make_address("::ffff:192.168.0.1")));
}

}  // namespace
}  // namespace mirovane
