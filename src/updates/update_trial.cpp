#include "updates/update_trial.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "core/open_files.h"
#include "core/own_executable.h"
#include "core/thread.h"
#include "core/shutdown.h"

extern char** environ;

namespace mirovane {
namespace {

constexpr long kLookEveryMs = 50;
constexpr long kEndWaitMs = 10000;  // for the ended process to be gone
constexpr char kWentBack[] = "the update did not start: went back to the previous program\n";

Error failed(const std::string& what) { return err("Could not keep the previous program: " + what + ": " + std::strerror(errno)); }

long elapsed_ms(const timespec& since) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000;
}

void pause_ms(long ms) {
    timespec pause{ms / 1000, (ms % 1000) * 1000000};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// What the watcher needs, made before the fork: after it, the child of a process with
// many threads may only make system calls, so nothing here allocates.
struct WatchPlan {
    pid_t parent;
    long limit_ms;
    std::string program, previous, marker, claimed, paused;
    std::vector<std::string> arguments;
    std::vector<char*> argv;
};

[[noreturn]] void watch(WatchPlan& plan) {
    // Nothing of the helper stays open here: its port, its bus connections and its window
    // are the new program's to take.
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
        for (int fd = 3; fd < 4096; ++fd) ::close(fd);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM}) ::sigaction(sig, &plain, nullptr);
    plain.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &plain, nullptr);

    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    bool seen = false;
    for (;;) {
        if (::access(plan.marker.c_str(), F_OK) == 0)
            seen = true;
        else if (seen)
            ::_exit(0);  // the new program answered
        // Paused (the new file not yet in place, the new program waiting on the user): the
        // limit counts from the end of the pause.
        if (::access(plan.paused.c_str(), F_OK) == 0) ::clock_gettime(CLOCK_MONOTONIC, &start);
        if (::getppid() != plan.parent || elapsed_ms(start) >= plan.limit_ms) break;
        pause_ms(kLookEveryMs);
    }
    // Never marked (the installation stopped first), or answered just now: nothing to undo.
    if (!seen || ::rename(plan.marker.c_str(), plan.claimed.c_str()) != 0) ::_exit(0);
    if (::getppid() == plan.parent) {
        ::kill(plan.parent, SIGKILL);
        timespec ending{};
        ::clock_gettime(CLOCK_MONOTONIC, &ending);
        while (::getppid() == plan.parent && elapsed_ms(ending) < kEndWaitMs) pause_ms(kLookEveryMs);
    }
    ::rename(plan.previous.c_str(), plan.program.c_str());
    ::unlink(plan.paused.c_str());
    ::unlink(plan.claimed.c_str());
    (void)!::write(STDERR_FILENO, kWentBack, sizeof kWentBack - 1);
    restore_inherited_open_files_limit();
    ::execve(plan.program.c_str(), plan.argv.data(), environ);
    ::_exit(127);
}

// The previous program under its second name: the same file where the folder allows
// hard links, else a copy.
Result<void> keep_previous(const UpdateTrialFiles& files) {
    std::error_code ec;
    std::filesystem::remove(files.previous, ec);
    if (::link(files.program.c_str(), files.previous.c_str()) == 0) return {};
    if (!std::filesystem::copy_file(files.program, files.previous, ec)) {
        errno = ec.value();
        return failed(files.previous.string());
    }
    std::filesystem::permissions(files.previous, std::filesystem::status(files.program).permissions(), ec);
    return {};
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The process runs the file now at `program`, which is marked as on trial, and not the
// kept previous one.
bool on_trial(const UpdateTrialFiles& files, const std::filesystem::path& running) {
    struct stat own {}, now {}, previous {}, marker {};
    if (::stat(files.marker.c_str(), &marker) != 0) return false;
    if (::stat(running.c_str(), &own) != 0 || ::stat(files.program.c_str(), &now) != 0 || !same_file(own, now))
        return false;
    return ::stat(files.previous.c_str(), &previous) != 0 || !same_file(own, previous);
}

}  // namespace

UpdateTrialFiles UpdateTrialFiles::of(const std::filesystem::path& program) {
    const auto dir = program.has_parent_path() ? program.parent_path() : std::filesystem::path(".");
    const std::string name = "." + program.filename().string();
    return {program, dir / (name + ".previous"), dir / (name + ".trial"), dir / (name + ".trial-ended"),
            dir / (name + ".trial-paused")};
}

Result<UpdateTrial> UpdateTrial::begin(const std::filesystem::path& program, const UpdateTrialOptions& options) {
    auto files = UpdateTrialFiles::of(program);
    std::error_code ec;
    std::filesystem::remove(files.claimed, ec);
    if (auto kept = keep_previous(files); !kept) return err(kept.error());
    // Until placed(): made before the watcher starts, so that no time counts meanwhile.
    if (!std::ofstream(files.paused)) {
        auto error = failed(files.paused.string());
        std::filesystem::remove(files.previous, ec);
        return error;
    }

    pid_t watcher = 0;
    if (options.watch) {
        WatchPlan plan{::getpid(),
                       static_cast<long>(options.limit.count()),
                       files.program.string(),
                       files.previous.string(),
                       files.marker.string(),
                       files.claimed.string(),
                       files.paused.string(),
                       own_arguments(),
                       {}};
        if (plan.arguments.empty()) plan.arguments.push_back(plan.program);
        for (auto& a : plan.arguments) plan.argv.push_back(a.data());
        plan.argv.push_back(nullptr);
        watcher = ::fork();
        if (watcher == 0) watch(plan);
        if (watcher < 0) {
            auto error = failed("cannot start the watcher");
            std::filesystem::remove(files.previous, ec);
            std::filesystem::remove(files.paused, ec);
            return error;
        }
    }
    const std::string marker = std::to_string(watcher) + "\n";
    auto marked = write_file_atomically(
        files.marker, std::span(reinterpret_cast<const unsigned char*>(marker.data()), marker.size()), 0600);
    UpdateTrial trial(std::move(files), watcher);
    if (!marked) {
        trial.abandon();
        return err("Could not keep the previous program: " + marked.error());
    }
    return trial;
}

void UpdateTrial::placed() {
    std::error_code ec;
    std::filesystem::remove(files_.paused, ec);
}

void UpdateTrial::abandon() {
    if (watcher_ > 0) {
        ::kill(watcher_, SIGKILL);
        ::waitpid(watcher_, nullptr, 0);
        watcher_ = 0;
    }
    std::error_code ec;
    std::filesystem::remove(files_.marker, ec);
    std::filesystem::remove(files_.previous, ec);
    std::filesystem::remove(files_.paused, ec);
}

void confirm_update(const std::filesystem::path& program, const std::filesystem::path& running) {
    const auto files = UpdateTrialFiles::of(program);
    if (!on_trial(files, running)) return;
    long watcher = 0;
    std::ifstream(files.marker) >> watcher;
    // Whoever removes the marker decides: here the update stays; the watcher that took it
    // first is putting the previous program back and ends this process.
    if (::unlink(files.marker.c_str()) != 0) return;
    std::error_code ec;
    std::filesystem::remove(files.previous, ec);
    std::filesystem::remove(files.paused, ec);
    // The watcher leaves within a moment of the marker going; it is this process's child.
    if (watcher > 0) spawn_thread([pid = static_cast<pid_t>(watcher)] { ::waitpid(pid, nullptr, 0); });
}

void keep_update_on_chosen_exit() {
    on_chosen_exit([] { confirm_update(own_executable()); });
}

UpdateTrialPause::UpdateTrialPause(const std::filesystem::path& program, const std::filesystem::path& running) {
    const auto files = UpdateTrialFiles::of(program);
    if (!on_trial(files, running)) return;
    // Not written atomically: the watcher looks only at whether it exists.
    if (std::ofstream(files.paused)) paused_ = files.paused;
}

UpdateTrialPause::~UpdateTrialPause() {
    std::error_code ec;
    if (!paused_.empty()) std::filesystem::remove(paused_, ec);
}

}  // namespace mirovane
