#include "startup/restart.h"

#include "core/open_files.h"
#include "core/shutdown.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace mirovane {
namespace {

std::atomic<bool> requested{false};

// Everything but the standard streams closes on exec.
void close_on_exec_above_stderr() {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return;
    const int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::closedir(dir);
}

}  // namespace

void restart_after_exit() {
    requested = true;
}

void restart_if_requested() {
    if (!requested) return;
    const std::filesystem::path& exe = own_executable();
    auto args = own_arguments();
    if (args.empty()) args.push_back(exe.string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    close_on_exec_above_stderr();
    // The new program sets up its own signal handling from a clean mask.
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    // It raises the limit again, and remembers the desktop's for the apps it opens.
    restore_inherited_open_files_limit();
    flush_output();
    ::execve(exe.c_str(), argv.data(), environ);
    std::fprintf(stderr, "restart failed: cannot start %s: %s\n", exe.c_str(), std::strerror(errno));
    std::fflush(stderr);
}

}  // namespace mirovane
