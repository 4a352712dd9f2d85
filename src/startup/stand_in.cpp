/*
 * Keeps the desktop app running until standard input ends or fails, or SIGINT or SIGTERM arrives,
 * then calls app.exit(0). The signal handler only writes one byte to a self-pipe, and a detached
 * thread polls that pipe alongside standard input.
 */
#include "startup/stand_in.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace mirovane {
namespace {

int stop_pipe[2] = {-1, -1};

// errno is saved and restored so the interrupted code never sees the write's error.
extern "C" void on_stop_signal(int) {
    int saved = errno;
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_pipe[1], &byte, 1);
    errno = saved;
}

void wait_for_stop() {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
    char buffer[4096];
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        // Input is read and discarded so that waiting data does not keep poll returning at once.
        if (fds[0].revents) {
            ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
        }
    }
}

}  // namespace

SetupHandler stand_in_setup() {
    return [](DesktopApp& app) -> Result<void> {
        if (::pipe2(stop_pipe, O_CLOEXEC) != 0) return err("cannot create the stop pipe");
        struct sigaction action = {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
        std::thread([&app] {
            run_guarded([&] { wait_for_stop(); });
            app.exit(0);
        }).detach();
        return {};
    };
}

}  // namespace mirovane
