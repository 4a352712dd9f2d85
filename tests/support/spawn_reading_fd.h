#pragma once
// Starting the daemons tests need. Most print one line to a descriptor they are given once
// they are ready (Xvfb -displayfd, dbus-daemon --print-address); the others are started
// plainly and their readiness awaited by their caller.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace mirovane::test {

struct ReadyDaemon {
    pid_t pid = -1;
    std::string line;  // the ready line without its newline
};

// `argv` may hold "{fd}", which is replaced by the number of the descriptor to print to.
// The daemon's standard error goes to /dev/null. Nothing when it cannot start or does not
// print its line within `limit` (it is then killed).
std::optional<ReadyDaemon> spawn_reading_fd(std::vector<std::string> argv,
                                            std::chrono::milliseconds limit = std::chrono::seconds(10));

// Starts argv[0] (a full path) with exactly `env`: standard input and output on /dev/null,
// standard error into the file `log` (/dev/null when empty). -1 when it cannot start.
pid_t spawn_daemon(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& log = {});

// SIGTERM, then waits for it.
void end_daemon(pid_t pid);

}  // namespace mirovane::test
