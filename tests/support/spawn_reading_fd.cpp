/*
 * Starts test daemons in two ways and ends them. `spawn_reading_fd` gives the child the write end
 * of a pipe, puts that descriptor's number into argv wherever {fd} appears, and reads until a
 * first newline or the time limit. `spawn_daemon` starts a program with exactly the given
 * environment and its standard streams redirected, and `end_daemon` sends SIGTERM and reaps.
 */
#include "support/spawn_reading_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace mirovane::test {

std::optional<ReadyDaemon> spawn_reading_fd(std::vector<std::string> argv, std::chrono::milliseconds limit) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    // The write end must survive exec in the child: a duplicate without FD_CLOEXEC.
    int child_fd = ::fcntl(fds[1], F_DUPFD, 3);
    ::close(fds[1]);
    // F_DUPFD with 3 picks the lowest free number of at least 3, so the copy never lands on
    // standard input, output or error.
    if (child_fd < 0) {
        ::close(fds[0]);
        return std::nullopt;
    }
    for (auto& arg : argv) {
        // Each search starts again from the front; a digit string holds no braces, so the loop
        // ends. With descriptor 5, "-displayfd {fd}" becomes "-displayfd 5".
        for (auto at = arg.find("{fd}"); at != std::string::npos; at = arg.find("{fd}"))
            arg.replace(at, 4, std::to_string(child_fd));
    }
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawnp searches PATH for args[0], unlike the posix_spawn in spawn_daemon.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(child_fd);
    if (rc != 0) {
        ::close(fds[0]);
        return std::nullopt;
    }

    std::string text;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // The 100 ms poll timeout makes the deadline be checked at least that often while nothing
        // arrives.
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    auto newline = text.find('\n');
    if (newline == std::string::npos) {
        end_daemon(pid);
        return std::nullopt;
    }
    // Anything after the first newline is dropped.
    return ReadyDaemon{pid, text.substr(0, newline)};
}

pid_t spawn_daemon(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log) {
    std::vector<std::string> args = argv, vars = env;
    std::vector<char*> argp, envp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    for (auto& e : vars) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // O_TRUNC makes each start write into an empty log; a new file is readable only by its owner.
    posix_spawn_file_actions_addopen(&actions, 2, log.empty() ? "/dev/null" : log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // posix_spawn does not search PATH, hence the full path in argv[0].
    const int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

void end_daemon(pid_t pid) {
    // A pid of zero or less, as spawn_daemon returns on failure, is ignored. waitpid without
    // WNOHANG blocks until the process has exited.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

}  // namespace mirovane::test
