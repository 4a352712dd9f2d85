#include "https_test_server.h"

#include "run_checked.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace mirovane::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

}  // namespace

// Three openssl runs. The first makes a self-signed P-256 CA. The second makes a key and signing
// request for updates.test. The third has the CA sign that request with server.ext, whose
// subjectAltName covers both the name and 127.0.0.1. Both certificates last two days, and
// -CAcreateserial also leaves a serial file in dir.
void make_test_certificates(const std::filesystem::path& dir) {
    const auto path = [&](const char* name) { return (dir / name).string(); };
    const std::string ca_key = path("ca.key"), ca = path("ca.pem"), key = path("server.key"), csr = path("server.csr"),
                      cert = path("server.pem"), ext = path("server.ext");
    // Written first because the signing step reads it. The temporary ofstream flushes and closes
    // at the end of the statement.
    std::ofstream(ext) << "subjectAltName=DNS:updates.test,IP:127.0.0.1\n"
                          "extendedKeyUsage=serverAuth\n"
                          "basicConstraints=CA:FALSE\n";
    run_checked({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days",
                 "2", "-subj", "/CN=Test Update CA", "-keyout", ca_key, "-out", ca});
    run_checked({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
                 "/CN=updates.test", "-keyout", key, "-out", csr});
    run_checked({"openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-days", "2",
                 "-extfile", ext, "-out", cert});
}

HttpsTestServer::HttpsTestServer(const std::filesystem::path& dir) : dir_(dir) {
    auto ssl = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    ssl->use_certificate_chain_file((dir / "server.pem").string());
    ssl->use_private_key_file((dir / "server.key").string(), asio::ssl::context::pem);
    // The port is read back at once, so origin() and resolve_entry() are valid before any request
    // arrives.
    auto acceptor = std::make_shared<tcp::acceptor>(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port_ = acceptor->local_endpoint().port();

    // ssl is shared so the context outlives the constructor for every session. An error such as a
    // failed handshake throws out of the coroutine; co_spawn with detached discards it, which ends
    // only that connection.
    auto session = [this, ssl](tcp::socket socket) -> asio::awaitable<void> {
        beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), *ssl);
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        co_await http::async_read(stream, buffer, request, asio::use_awaitable);
        const std::string target(request.target());
        // Recorded before the reply is chosen, so stalled requests also show up in requests().
        record({target, std::string(request[http::field::accept]), std::string(request[http::field::user_agent])});
        TestReply reply = reply_for(target);
        // A stall holds the connection open for an hour, or until io_ stops, without sending a
        // byte.
        if (reply.stall) {
            asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(1));
            co_await forever.async_wait(asio::use_awaitable);
            co_return;
        }
        // 11 is HTTP/1.1.
        http::response<http::string_body> response(static_cast<http::status>(reply.status), 11);
        for (const auto& [name, value] : reply.headers) response.set(name, value);
        response.set(http::field::connection, "close");
        response.body() = std::move(reply.body);
        response.prepare_payload();
        // The head goes out at once, then one body byte after each interval; for example, 4 bytes
        // at 250 ms take about a second. This path ends without the explicit shutdown used below.
        if (reply.trickle.count() > 0) {
            http::response_serializer<http::string_body> head(response);
            co_await http::async_write_header(stream, head, asio::use_awaitable);
            asio::steady_timer pause(co_await asio::this_coro::executor);
            for (const char byte : response.body()) {
                pause.expires_after(reply.trickle);
                co_await pause.async_wait(asio::use_awaitable);
                co_await asio::async_write(stream, asio::buffer(&byte, 1), asio::use_awaitable);
            }
            co_return;
        }
        co_await http::async_write(stream, response, asio::use_awaitable);
        beast::error_code ignored;
        stream.next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
    };
    asio::co_spawn(
        io_,
        [acceptor, session]() -> asio::awaitable<void> {
            for (;;) {
                tcp::socket socket = co_await acceptor->async_accept(asio::use_awaitable);
                asio::co_spawn(acceptor->get_executor(), session(std::move(socket)), asio::detached);
            }
        },
        asio::detached);
    thread_ = std::thread([this] { io_.run(); });
}

// Stopping io_ makes run() return on the server thread so join can finish. Sessions still open,
// stalled ones included, are abandoned.
HttpsTestServer::~HttpsTestServer() {
    io_.stop();
    thread_.join();
}

std::string HttpsTestServer::origin() const { return "https://updates.test:" + std::to_string(port_); }

std::string HttpsTestServer::resolve_entry() const { return "updates.test:" + std::to_string(port_) + ":127.0.0.1"; }

void HttpsTestServer::set(const std::string& path, TestReply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
}

std::vector<SeenRequest> HttpsTestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

TestReply HttpsTestServer::reply_for(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = replies_.find(path);
    // Lookup uses the exact target, query string included, so /a?x=1 does not match a reply set
    // for /a.
    if (it == replies_.end()) return TestReply{404, "not here", {}, false};
    return it->second;
}

void HttpsTestServer::record(SeenRequest seen) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(seen));
}

}  // namespace mirovane::test
