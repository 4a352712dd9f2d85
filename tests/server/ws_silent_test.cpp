// Connections that never say a word, against the real server on loopback: bounded per
// address and in total (the oldest closed to make room), and given a short time for their
// first message, while phones that talk are served.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <boost/asio/write.hpp>
#include <cerrno>

#include "support/poll.h"
#include "ws_test_support.h"

namespace mirovane {
namespace {

using namespace test;
using namespace std::chrono_literals;

// A plain TCP connection from `source`, a loopback address.
tcp::socket connect_from(asio::io_context& ioc, const char* source, std::uint16_t port) {
    tcp::socket socket(ioc);
    socket.open(tcp::v4());
    socket.bind({asio::ip::make_address(source), 0});
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    set_receive_timeout(socket, 5000);
    return socket;
}

// True once the server has closed or reset it; reads nothing that is waiting.
bool closed_now(tcp::socket& socket) {
    char byte;
    const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

std::vector<bool> closed_now(std::vector<tcp::socket>& sockets) {
    std::vector<bool> closed;
    for (auto& s : sockets) closed.push_back(closed_now(s));
    return closed;
}

// Handshakes over an already connected socket and echoes one message.
std::string talk(tcp::socket socket, const std::string& text) {
    Client client(std::move(socket));
    client.handshake("127.0.0.1", "/");
    client.write(asio::buffer(text));
    return read_text(client);
}

WsServerOptions with_limits(std::size_t per_peer, std::size_t total) {
    WsServerOptions options;
    options.limits.silent_per_peer = per_peer;
    options.limits.silent_total = total;
    return options;
}

TEST(WsSilent, OverItsBoundAnAddressLosesItsOldestSilentConnectionsAtOnce) {
    Runtime rt;
    TestServer server(rt, echo_session, with_limits(4, 100));
    asio::io_context client_io;
    // One that spoke first: it is never closed to make room.
    auto talking = connect_client(client_io, server.port());
    talking->write(asio::buffer(std::string("first")));
    EXPECT_EQ(read_text(*talking), "echo:first");

    std::vector<tcp::socket> silent;
    for (int i = 0; i < 7; ++i) silent.push_back(raw_connect(client_io, server.port()));
    // Long before the 10 s handshake limit.
    const std::vector<bool> oldest_three{true, true, true, false, false, false, false};
    EXPECT_TRUE(poll_until([&] { return closed_now(silent) == oldest_three; }, 3s));
    EXPECT_EQ(closed_now(silent), oldest_three);

    // A phone from the same address that has just connected is the newest: it gets in.
    EXPECT_EQ(talk(raw_connect(client_io, server.port()), "phone"), "echo:phone");
    talking->write(asio::buffer(std::string("still")));
    EXPECT_EQ(read_text(*talking), "echo:still");
}

// A flood spread over several addresses closes its own connections, never the phone's,
// although the phone's is the oldest.
TEST(WsSilent, AFloodFromManyAddressesLeavesThePhonesConnectionAlone) {
    Runtime rt;
    TestServer server(rt, echo_session, with_limits(16, 20));
    asio::io_context client_io;
    auto phone = raw_connect(client_io, server.port());  // connected, not yet upgraded
    std::vector<tcp::socket> flood;
    for (int i = 0; i < 200; ++i) {
        const std::string source = "127.0.0." + std::to_string(2 + i % 10);
        flood.push_back(connect_from(client_io, source.c_str(), server.port()));
    }
    // The whole flood has been taken in: all but 19 of it closed, the phone holding the 20th place.
    auto flood_open = [&] {
        int open = 0;
        for (auto& s : flood) open += closed_now(s) ? 0 : 1;
        return open;
    };
    EXPECT_TRUE(poll_until([&] { return flood_open() <= 19; }, 3s)) << flood_open();
    EXPECT_EQ(talk(std::move(phone), "phone"), "echo:phone");
}

TEST(WsSilent, AnUpgradedConnectionHasAShortTimeForItsFirstMessage) {
    Runtime rt;
    WsServerOptions options;
    options.timeouts.first_message = 300ms;
    TestServer server(rt, echo_session, std::move(options));
    asio::io_context client_io;
    auto quiet = connect_client(client_io, server.port());
    auto phone = connect_client(client_io, server.port());
    phone->write(asio::buffer(std::string("hello")));
    EXPECT_EQ(read_text(*phone), "echo:hello");

    // Closed by the first-message limit, long before the session's own.
    EXPECT_TRUE(poll_until([&] { return closed_now(quiet->next_layer()); }, 3s));
    // The phone that spoke keeps its connection past the limit.
    std::this_thread::sleep_for(400ms);
    phone->write(asio::buffer(std::string("later")));
    EXPECT_EQ(read_text(*phone), "echo:later");
}

}  // namespace
}  // namespace mirovane
