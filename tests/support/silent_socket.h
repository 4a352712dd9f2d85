#pragma once
// A local socket that takes every connection and never says a word: a session bus or a
// sound server that hangs. Hand `path()` to the code under test (unix:path=... for D-Bus,
// unix:... for PulseAudio). Connections stay open until the socket ends.
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mirovane::test {

class SilentSocket {
public:
    // Nothing when the socket cannot be made.
    static std::unique_ptr<SilentSocket> start();
    ~SilentSocket();
    SilentSocket(const SilentSocket&) = delete;
    SilentSocket& operator=(const SilentSocket&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // How many connections it has taken so far.
    int accepted() const;

private:
    SilentSocket(int fd, std::filesystem::path dir);
    void accept_loop();

    int listen_fd_;
    std::filesystem::path dir_;
    std::filesystem::path path_;
    mutable std::mutex mutex_;
    std::vector<int> connections_;
    std::thread thread_;
};

}  // namespace mirovane::test
