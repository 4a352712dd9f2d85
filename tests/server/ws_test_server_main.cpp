// A stand-alone echo server (and a tiny client) for tests that need a process of their
// own: a lowered descriptor limit, or another network namespace.
//   ws_test_server [--bind ADDRESS] [--nofile N] [--handshake-ms M] [--wifi-off] [--accept-when FILE]
//                                                   prints "port P"; accepts once FILE exists
//   ws_test_server --client ADDRESS PORT                          prints "closed" or "open"
//   ws_test_server --reset ADDRESS PORT              connects, resets at once, prints "reset"
//   ws_test_server --interfaces                                   one line per IPv4 entry, then lan_ip
#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/net_interfaces_linux.h"
#include "platform/net_interfaces.h"
#include "server/lan_ip.h"
#include "server/ws_server.h"
#include "support/poll.h"

namespace asio = boost::asio;
using namespace mirovane;

namespace {

asio::awaitable<void> echo(SessionPipe pipe) {
    while (auto text = co_await pipe.inbound.recv()) {
        if (!co_await pipe.outbound.send("echo:" + *text)) co_return;
    }
}

// Connects `socket`; false (and a line saying why) when it cannot.
bool connect_to(asio::ip::tcp::socket& socket, const char* address, const char* port) {
    boost::system::error_code ec;
    socket.connect({asio::ip::make_address(address), std::uint16_t(std::stoi(port))}, ec);
    if (ec) std::printf("connect failed: %s\n", ec.message().c_str());
    return !ec;
}

int run_client(const char* address, const char* port) {
    asio::io_context ioc;
    asio::ip::tcp::socket socket(ioc);
    if (!connect_to(socket, address, port)) return 2;
    boost::system::error_code ec;
    timeval tv{3, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string request =
        "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    asio::write(socket, asio::buffer(request), ec);
    char buffer[256];
    std::size_t n = socket.read_some(asio::buffer(buffer), ec);
    bool closed = n == 0 && (ec == asio::error::eof || ec == asio::error::connection_reset ||
                             ec == asio::error::broken_pipe);
    std::printf("%s\n", closed ? "closed" : "open");
    return 0;
}

// Connects and ends the connection with a reset (linger 0), before the server accepts it.
int run_reset(const char* address, const char* port) {
    asio::io_context ioc;
    asio::ip::tcp::socket socket(ioc);
    if (!connect_to(socket, address, port)) return 2;
    boost::system::error_code ec;
    socket.set_option(asio::socket_base::linger(true, 0), ec);
    socket.close(ec);
    std::printf("reset\n");
    return 0;
}

int list_interfaces() {
    auto net = make_system_net_interfaces();
    for (const auto& i : net->ipv4_interfaces()) {
        std::printf("%s %s/%d%s%s%s%s%s", i.name.c_str(), i.address.to_string().c_str(), i.prefix_len,
                    i.up ? " up" : "", i.running ? " running" : "", i.loopback ? " loopback" : "",
                    i.point_to_point ? " p2p" : "", i.is_virtual ? " virtual" : "");
        if (i.default_route) std::printf(" default metric %u", unsigned(i.route_metric.value_or(0)));
        std::printf("\n");
    }
    std::printf("lan_ip %s\n", lan_ip().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "--client") return run_client(argv[2], argv[3]);
    if (args.size() == 3 && args[0] == "--reset") return run_reset(argv[2], argv[3]);
    if (args.size() == 1 && args[0] == "--interfaces") return list_interfaces();

    WsServerOptions options;
    options.port = 0;
    bool wifi = true;
    std::string accept_when;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--nofile" && i + 1 < args.size()) {
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = rlim_t(std::stoul(args[++i]));
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
        } else if (args[i] == "--handshake-ms" && i + 1 < args.size()) {
            options.timeouts.handshake = std::chrono::milliseconds(std::stoi(args[++i]));
        } else if (args[i] == "--bind" && i + 1 < args.size()) {
            options.bind_address = asio::ip::make_address_v4(args[++i]);
        } else if (args[i] == "--wifi-off") {
            wifi = false;
        } else if (args[i] == "--accept-when" && i + 1 < args.size()) {
            accept_when = args[++i];
        }
    }
    options.wifi_enabled = [wifi] { return wifi; };

    asio::io_context ioc;
    auto server = WsServer::bind(ioc.get_executor(), options, echo);
    if (!server) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return 1;
    }
    std::printf("port %u\n", unsigned((*server)->port()));
    std::fflush(stdout);
    // Connections wait in the listen queue until the test says so.
    if (!accept_when.empty())
        test::poll_until([&] { return std::filesystem::exists(accept_when); }, std::chrono::seconds(10),
                         std::chrono::milliseconds(10));
    (*server)->start();
    std::thread second([&] { ioc.run(); });
    ioc.run();
    second.join();
}
