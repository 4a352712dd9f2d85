#pragma once
// A PulseAudio daemon of the test's own with one null sink (the default), listening on a
// socket in a temporary folder; its runtime, state and configuration folders are there
// too, so the user's sound server and settings are never touched. Hand `server()` to the
// code under test (PULSE_SERVER or the backend's server argument).
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

namespace mirovane::test {

class PulseServer {
public:
    // Nothing when pulseaudio is not installed or does not come up.
    static std::unique_ptr<PulseServer> start();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    const std::string& server() const { return server_; }  // "unix:/.../native"

    // Runs pactl against this server with the given arguments; its standard output.
    std::string pactl(const std::string& args) const;

private:
    PulseServer(pid_t pid, std::filesystem::path dir, std::string server)
        : pid_(pid), dir_(std::move(dir)), server_(std::move(server)) {}
    pid_t pid_;
    std::filesystem::path dir_;
    std::string server_;
};

}  // namespace mirovane::test
