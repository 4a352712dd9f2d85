/*
 * Starts the helper as a child process and gives tests a JSON-lines channel to it, plus a
 * WebSocket client that plays a phone. A reader thread parses each stdout line, queues it under
 * mutex_ and signals cv_. wait_for takes queued lines in order and drops the ones that do not
 * match, so a line skipped by one wait is gone for later waits. command tags each request and
 * waits for the line that carries the same tag. finish and stop reap the child and set pid_ to -1,
 * so the destructor does not kill it again.
 */
#include "host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <stdexcept>

extern char** environ;

namespace mirovane::e2e {

// A host is often started again on the same port. A port from the kernel's ephemeral range
// may meanwhile become the local end of any other program's outgoing connection, so the
// port is picked below that range, at random so that tests running at once rarely meet.
std::uint16_t free_loopback_port() {
    // Stays at 32768 when the file cannot be read; otherwise the file's first number, the low end
    // of the ephemeral range, replaces it.
    int ephemeral_low = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeral_low;
    std::mt19937 pick(std::random_device{}());
    // With a low end of 32768 this draws from 10000 to 32767; the max keeps the range valid when
    // the low end is 10001 or less.
    std::uniform_int_distribution<int> below(10000, std::max(10001, ephemeral_low - 1));
    boost::asio::io_context io;
    for (int tries = 0; tries < 1000; ++tries) {
        boost::system::error_code ec;
        boost::asio::ip::tcp::acceptor acceptor(io);
        const boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address("127.0.0.1"),
                                                static_cast<std::uint16_t>(below(pick)));
        // The error_codes are false on success, so the port is returned only when both open and
        // bind succeed; the acceptor closes at the end of the iteration, so the port is merely
        // free at the moment of the check.
        if (!acceptor.open(at.protocol(), ec) && !acceptor.bind(at, ec)) return at.port();
    }
    // Reached after 1000 failed tries: the kernel then picks the port, which comes from the
    // ephemeral range.
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

HostProcess::HostProcess(const std::filesystem::path& data_dir, std::uint16_t port, HostOptions options) {
    int in[2], out[2], err[2] = {-1, -1};
    // With O_CLOEXEC the child keeps only the copies dup2 places on descriptors 0, 1 and 2.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (options.capture_stderr && pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (options.capture_stderr) posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const std::string exe =
        options.exe.empty() ? std::string(MIROVANE_BINARY_DIR) + "/mirovane-test-host" : options.exe.string();
    const std::string port_text = std::to_string(port);
    const std::string dir = data_dir.string();
    // Caller arguments follow these defaults.
    std::vector<std::string> args = {exe, "--port", port_text, "--data-dir", dir, "--input", "fake", "--no-mdns"};
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Crash entries of the host go to the test's folder, not the user's.
    options.env.push_back("XDG_STATE_HOME=" + (data_dir / "state").string());
    auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    // An inherited variable is dropped when any option entry has the same name; an entry with no
    // '=' such as "HOME" still matches and is not added back, so it removes HOME from the child's
    // environment.
    auto replaced = [&](std::string_view entry) {
        for (const auto& e : options.env)
            if (name_of(entry) == name_of(e)) return true;
        return false;
    };
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        if (!replaced(*e)) env_text.emplace_back(*e);
    for (const auto& e : options.env)
        if (e.find('=') != std::string::npos) env_text.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        throw std::runtime_error("cannot start " + exe);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends so that reading stdout reaches end of file once the child
    // exits.
    close(in[0]);
    close(out[1]);
    stdin_fd_ = in[1];
    stdout_fd_ = out[0];
    reader_ = std::thread([this] { read_loop(); });
    if (options.capture_stderr) {
        close(err[1]);
        stderr_fd_ = err[0];
        // Stderr is appended as raw chunks, and each chunk wakes stderr_says.
        stderr_reader_ = std::thread([this] {
            char chunk[1024];
            for (ssize_t n; (n = read(stderr_fd_, chunk, sizeof chunk)) > 0;) {
                std::lock_guard lock(mutex_);
                stderr_.append(chunk, static_cast<std::size_t>(n));
                cv_.notify_all();
            }
        });
    }
}

std::string HostProcess::stderr_text() {
    std::lock_guard lock(mutex_);
    return stderr_;
}

// Text already captured counts, so this returns at once if the host printed it earlier.
bool HostProcess::stderr_says(const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return stderr_.find(text) != std::string::npos; });
}

HostProcess::~HostProcess() {
    if (pid_ > 0) {
        // The child is killed and reaped before the joins, so its pipes reach end of file and the
        // reader threads can finish.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (stdin_fd_ >= 0) close(stdin_fd_);
    if (reader_.joinable()) reader_.join();
    if (stderr_reader_.joinable()) stderr_reader_.join();
    if (stdout_fd_ >= 0) close(stdout_fd_);
    if (stderr_fd_ >= 0) close(stderr_fd_);
}

void HostProcess::read_loop() {
    std::string buffer;
    char chunk[4096];
    for (;;) {
        ssize_t n = read(stdout_fd_, chunk, sizeof chunk);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t pos;
        while ((pos = buffer.find('\n')) != std::string::npos) {
            // Parsing without exceptions turns a line that is not JSON into a discarded value
            // instead of stopping the reader; a partial last line with no '\n' is never queued.
            auto line = nlohmann::json::parse(buffer.substr(0, pos), nullptr, false);
            buffer.erase(0, pos + 1);
            std::lock_guard lock(mutex_);
            lines_.push_back(std::move(line));
            cv_.notify_all();
        }
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    cv_.notify_all();
}

std::optional<nlohmann::json> HostProcess::wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                                    std::chrono::milliseconds timeout) {
    // One deadline covers every wakeup, so lines that do not match do not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
        while (!lines_.empty()) {
            auto line = std::move(lines_.front());
            lines_.pop_front();
            if (match(line)) return line;
        }
        if (ended_) return std::nullopt;
        // After a timeout the loop still checks lines that arrived in the meantime, and returns
        // nullopt only when none are queued.
        if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && lines_.empty()) return std::nullopt;
    }
}

void HostProcess::send_line(const std::string& line) {
    std::string text = line + "\n";
    // The result is ignored, so writing after the host has died raises SIGPIPE unless the caller
    // ignores that signal.
    [[maybe_unused]] ssize_t n = write(stdin_fd_, text.data(), text.size());
}

nlohmann::json HostProcess::command(const std::string& name, nlohmann::json args) {
    // Tags increase per host, so the reply is found even when events come in between; those events
    // are used up by the wait.
    const int tag = next_tag_++;
    send_line(nlohmann::json{{"tag", tag}, {"cmd", name}, {"args", std::move(args)}}.dump());
    auto answer = wait_for([tag](const nlohmann::json& j) { return j.is_object() && j.value("tag", -1) == tag; });
    // Returned when the wait timed out or the host's stdout ended.
    return answer.value_or(nlohmann::json{{"err", "no answer"}});
}

int HostProcess::finish() {
    // Closing stdin tells the host to end; waitpid then blocks with no time limit.
    close(stdin_fd_);
    stdin_fd_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int HostProcess::stop(int signal, std::chrono::milliseconds limit) {
    // A process descriptor turns the exit into something poll can wait for.
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    kill(pid_, signal);
    bool ended = true;
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        // If pidfd_open fails, ended stays true and the waitpid below waits without a limit.
        ended = poll(&p, 1, static_cast<int>(limit.count())) > 0;
        close(fd);
    }
    if (!ended) kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (!ended) return -1;
    // Exit by signal follows the shell's convention, so SIGTERM gives 143; -1 means the limit
    // passed and SIGKILL was needed.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PhoneSocket::PhoneSocket(std::uint16_t port) : ws_(io_) {
    boost::system::error_code ec;
    ws_.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) throw std::runtime_error("connect to port " + std::to_string(port) + ": " + ec.message());
    timeval tv{10, 0};
    // A ten-second receive timeout keeps blocking reads from hanging when the host stays silent.
    setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/");
    ws_.text(true);
}

void PhoneSocket::send(const std::string& text) { ws_.write(boost::asio::buffer(text)); }

std::optional<std::string> PhoneSocket::receive() {
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    ws_.read(buffer, ec);
    // A timeout, a close or any other read error gives nullopt.
    if (ec) return std::nullopt;
    return boost::beast::buffers_to_string(buffer.data());
}

}  // namespace mirovane::e2e
