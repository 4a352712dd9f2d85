/*
 * Starts a private pulseaudio daemon in a fresh temporary folder, waits until its native socket
 * accepts connections, and ties the daemon's life and the folder's to the returned object. `start`
 * checks for the binary, makes the folder, builds an environment and arguments that keep every
 * path inside it, spawns the daemon with its standard error in pulse.log, then polls until the
 * socket answers or the process exits. The destructor ends the daemon and removes the folder;
 * `pactl` runs the command-line client against the same server address.
 */
#include "support/pulse_server.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "support/poll.h"
#include "support/spawn_reading_fd.h"

namespace mirovane::test {

namespace {

constexpr const char* kPulseaudio = "/usr/bin/pulseaudio";

// Tries one connection and closes it at once; true only when connect succeeds, which is how
// readiness is told, since the daemon prints nothing to wait on. The address is value-initialised
// and strncpy copies at most one byte less than sun_path, so a long path is cut but always ends in
// a zero.
bool accepts(const std::string& socket_path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

std::unique_ptr<PulseServer> PulseServer::start() {
    if (::access(kPulseaudio, X_OK) != 0) return nullptr;
    char pattern[] = "/tmp/mirovane-pulse-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so `pattern` then holds the new folder's name.
    if (!::mkdtemp(pattern)) return nullptr;
    const std::filesystem::path dir = pattern;
    const std::string socket = (dir / "native").string();

    // Every folder the daemon uses is the test's; no bus, no display, no autospawn.
    std::vector<std::string> env = {
        "HOME=" + dir.string(),
        "XDG_RUNTIME_DIR=" + dir.string(),
        "XDG_CONFIG_HOME=" + (dir / "config").string(),
        "PULSE_RUNTIME_PATH=" + (dir / "runtime").string(),
        "PULSE_STATE_PATH=" + (dir / "state").string(),
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string(),
        "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string(),
        "PATH=/usr/bin:/bin",
    };
    std::vector<std::string> args = {kPulseaudio,
                                     "-n",
                                     "--daemonize=no",
                                     "--system=no",
                                     "--use-pid-file=no",
                                     "--exit-idle-time=-1",
                                     "--disable-shm=yes",
                                     "--log-target=stderr",
                                     "-L",
                                     "module-null-sink sink_name=nullsink",
                                     "-L",
                                     "module-native-protocol-unix auth-anonymous=1 socket=" + socket};
    // With --log-target=stderr the daemon's messages land in pulse.log inside the folder, so they
    // go away with it.
    const pid_t pid = spawn_daemon(args, env, (dir / "pulse.log").string());
    if (pid < 0) {
        std::filesystem::remove_all(dir);
        return nullptr;
    }
    // Built before the wait so that every return below goes through the destructor, which ends a
    // running daemon and removes the folder.
    auto server = std::unique_ptr<PulseServer>(new PulseServer(pid, dir, "unix:" + socket));
    // Ready once the socket takes connections; a daemon that exits early never will.
    bool gone = false;
    // `gone` is assigned only when accepts fails, because of the short-circuit; waitpid with
    // WNOHANG returns the pid only once the child has exited, and reaps it in the same call.
    const bool ready = poll_until(
        [&] { return accepts(socket) || (gone = ::waitpid(pid, nullptr, WNOHANG) == pid); },
        std::chrono::seconds(15), std::chrono::milliseconds(10));
    // With pid_ at -1, end_daemon returns at once, so no signal goes to a reaped process id that
    // may already belong to another process.
    if (gone) server->pid_ = -1;  // already gone and reaped
    if (!ready || gone) return nullptr;  // the destructor ends one still running
    return server;
}

PulseServer::~PulseServer() {
    end_daemon(pid_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

// `server_` is single-quoted but `args` is not, so a caller can pass several words; 2>&1 folds
// error messages into the result, and popen failing gives an empty string.
std::string PulseServer::pactl(const std::string& args) const {
    std::string out;
    const std::string command = "PULSE_SERVER='" + server_ + "' pactl " + args + " 2>&1";
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    return out;
}

}  // namespace mirovane::test
