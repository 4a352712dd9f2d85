/*
 * Starts a command found on PATH, with its stdout on a pipe the test reads line by line and its
 * stderr written to a file that is truncated first. On destruction it stops the child, closes the
 * pipe and deletes the stderr file. wait() reaps a child that exits by itself, and stop() sends
 * SIGTERM and then blocks until the child is reaped. Both set pid_ to -1, so a later stop(),
 * including the one in the destructor, does nothing. cpu_time() reads the tick counters that the
 * kernel reports for pid_.
 */
#pragma once
// A child process for tests: stdout through a pipe, stderr into a file, ended by its pid.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/poll.h"
#include "support/read_file.h"

// Passed to posix_spawnp so the child inherits this process's environment.
extern char** environ;

namespace mirovane::test {

class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& stderr_path) : stderr_path_(stderr_path) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        // Closing the read end in the child means the child holds only the write end of the pipe.
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // The child's fd 2 is opened on stderr_path, truncated on each run and created with mode
        // 0600.
        posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> args;
        // The pointers borrow argv's storage, which outlives the spawn call.
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // On failure pid_ is -1, so wait() returns -1 and stop() does nothing.
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // The parent has already closed its write end, so read() returns 0 once the child side
        // closes stdout, and read_line then gives nullopt.
        out_ = fds[0];
    }
    ~ChildProcess() {
        stop();
        if (out_ >= 0) ::close(out_);
        std::remove(stderr_path_.c_str());
    }

    // One line of the child's stdout, waiting at most `limit`.
    std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        // Reads one byte at a time so that nothing past the newline is consumed and later lines
        // stay in the pipe; each select waits at most 50 ms, so the deadline is checked often.
        auto deadline = std::chrono::steady_clock::now() + limit;
        std::string line;
        while (std::chrono::steady_clock::now() < deadline) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(out_, &set);
            timeval tv{0, 50'000};
            if (::select(out_ + 1, &set, nullptr, nullptr, &tv) <= 0) continue;
            char c;
            // End of file or an error drops any partial line; the newline itself is never part of
            // the result.
            if (::read(out_, &c, 1) != 1) return std::nullopt;
            if (c == '\n') return line;
            line += c;
        }
        return std::nullopt;
    }

    // Waits for the child to exit by itself, at most `limit`; its exit code or -1.
    int wait(std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
        int status = 0;
        // The check succeeds only when waitpid with WNOHANG reaps this very pid; it is retried
        // every 10 ms for at most `limit`.
        if (pid_ <= 0 || !poll_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit,
                                     std::chrono::milliseconds(10)))
            return -1;
        // After reaping, the pid may be reused, so it is forgotten.
        pid_ = -1;
        // A child ended by a signal gives -1, the same as a timeout.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    pid_t pid() const { return pid_; }

    // User plus system CPU time of the child so far.
    std::chrono::milliseconds cpu_time() const {
        // The command name in field 2 sits in parentheses and may hold spaces or ')', so parsing
        // starts after the last ')'; the +2 skips ") ".
        const std::string content = read_file("/proc/" + std::to_string(pid_) + "/stat");
        auto rest = content.substr(content.rfind(')') + 2);
        std::istringstream fields(rest);
        std::string skip;
        // The next two reads are utime and stime, fields 14 and 15, both in clock ticks.
        for (int i = 0; i < 11; ++i) fields >> skip;  // fields 3 to 13
        long utime = 0, stime = 0;
        fields >> utime >> stime;
        // For example, 250 ticks at 100 ticks per second gives 2500 ms; multiplying before
        // dividing keeps fractions of a second.
        return std::chrono::milliseconds((utime + stime) * 1000 / ::sysconf(_SC_CLK_TCK));
    }

private:
    std::string stderr_path_;
    pid_t pid_ = -1;
    int out_ = -1;
};

}  // namespace mirovane::test
