#pragma once
// A loopback HTTPS server for update tests, with a CA of its own made by openssl at start:
// the server's certificate names "updates.test" and 127.0.0.1. Each path answers with the
// reply a test set; a reply can also hold the connection open without answering, or send
// its body a byte at a time.
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mirovane::test {

// Writes ca.pem, server.pem and server.key into `dir`.
void make_test_certificates(const std::filesystem::path& dir);

struct TestReply {
    unsigned status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool stall = false;  // read the request, then never answer
    // When set: the head at once, then the body one byte per interval.
    std::chrono::milliseconds trickle{0};
};

struct SeenRequest {
    std::string target;
    std::string accept;
    std::string user_agent;
};

class HttpsTestServer {
public:
    // Serves with the certificates in `dir` (see make_test_certificates).
    explicit HttpsTestServer(const std::filesystem::path& dir);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "https://updates.test:<port>"
    std::string origin() const;
    // The curl resolve entry that sends updates.test to this server.
    std::string resolve_entry() const;

    void set(const std::string& path, TestReply reply);
    std::vector<SeenRequest> requests() const;

private:
    TestReply reply_for(const std::string& path);
    void record(SeenRequest seen);
    void serve();

    boost::asio::io_context io_;
    std::filesystem::path dir_;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, TestReply> replies_;
    std::vector<SeenRequest> requests_;
    std::thread thread_;
};

}  // namespace mirovane::test
