#pragma once
// Runs build/mirovane-test-host as a child process: page commands on its standard input,
// its JSON lines collected from standard output. Also a phone's WebSocket on loopback.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirovane::e2e {

std::uint16_t free_loopback_port();

// What a test adds to the host's start: more arguments, environment entries (NAME=value
// replaces an inherited one, a bare NAME removes it) and whether to keep what it writes to
// standard error.
struct HostOptions {
    std::vector<std::string> args;
    std::vector<std::string> env;
    bool capture_stderr = false;
    std::filesystem::path exe;  // another copy of the host; empty: the built one
};

class HostProcess {
public:
    HostProcess(const std::filesystem::path& data_dir, std::uint16_t port, HostOptions options = {});
    ~HostProcess();

    // The next line (in order) that satisfies `match`, skipping others; nullopt on timeout.
    std::optional<nlohmann::json> wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends a page command and waits for its answer line.
    nlohmann::json command(const std::string& name, nlohmann::json args = nlohmann::json::object());
    void send_line(const std::string& line);
    // Closes standard input and waits for the exit code.
    int finish();
    // Sends `signal` and waits: the exit code, or 128 + the signal that ended it; -1 (and
    // the host killed) when it has not ended within `limit`.
    int stop(int signal, std::chrono::milliseconds limit = std::chrono::seconds(10));
    int pid() const { return pid_; }
    // Standard error so far (with capture_stderr).
    std::string stderr_text();
    // Whether standard error holds `text` within `timeout`: its lines and the JSON lines
    // come through separate pipes, so either may be read first.
    bool stderr_says(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    void read_loop();

    int pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    int stderr_fd_ = -1;
    int next_tag_ = 1;
    std::thread reader_;
    std::thread stderr_reader_;
    std::string stderr_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<nlohmann::json> lines_;
    bool ended_ = false;
};

class PhoneSocket {
public:
    explicit PhoneSocket(std::uint16_t port);
    void send(const std::string& text);
    // The next text message; nullopt when the connection closed or nothing came in time.
    std::optional<std::string> receive();

private:
    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
};

}  // namespace mirovane::e2e
