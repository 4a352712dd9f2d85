/*
 * Makes sure only one helper runs per user by taking an exclusive, non-blocking flock on a lock
 * file in the data folder. The first start keeps the descriptor open for the life of the process
 * and writes its process id into the file. When given an activation, it starts serving it and
 * keeps it alive for the process's life. A later start finds the lock held, reads the running
 * helper's id for its message, asks that helper to show itself through the activation and answers
 * exit code 0.
 */
#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "app/data_dir.h"

namespace mirovane {
namespace {

// The lock of this process: never closed (it goes with the process, and on exec).
int held_lock = -1;
// What answers later starts, for as long as the process runs.
std::shared_ptr<HelperActivation>* serving = nullptr;

// Reads at most 31 bytes from offset 0 and trims trailing newlines and spaces; anything other than
// digits alone gives an empty string, which only drops the id from the message. For example,
// "4172\n" gives "4172".
std::string running_pid(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    std::string pid(text, n > 0 ? std::size_t(n) : 0);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) return {};
    return pid;
}

}  // namespace

std::optional<int> claim_helper_instance(const std::filesystem::path& data_dir,
                                         std::shared_ptr<HelperActivation> activation,
                                         const std::function<void(std::string_view)>& log) {
    // A second claim in a process that already holds the lock changes nothing and lets the start
    // go on.
    if (held_lock >= 0) return std::nullopt;
    std::error_code ec;
    // The folder gets mode 0700 only when this call created it; a folder that already exists keeps
    // its mode.
    if (!std::filesystem::exists(data_dir, ec) && std::filesystem::create_directories(data_dir, ec))
        ::chmod(data_dir.c_str(), 0700);
    const auto path = data_dir / kInstanceLockName;
    // O_NOFOLLOW refuses a symbolic link at the lock path, and O_CLOEXEC closes the descriptor
    // across exec.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::nullopt;
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) {
        held_lock = fd;
        const std::string pid = std::to_string(::getpid()) + "\n";
        // The new id replaces whatever an earlier helper wrote; if the write fails, later starts
        // only lose the id from their message.
        if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
        if (activation) {
            activation->serve();
            serving = new std::shared_ptr<HelperActivation>(std::move(activation));
        }
        return std::nullopt;
    }
    // Any error other than "held by someone else" leaves the start unguarded and lets it go on.
    if (errno != EWOULDBLOCK) {
        ::close(fd);
        return std::nullopt;
    }
    const std::string pid = running_pid(fd);
    ::close(fd);
    const std::string running = "Mirovane helper is already running" + (pid.empty() ? "" : " (process " + pid + ")");
    if (activation && activation->activate_running()) {
        log(running + "; it shows its window.");
    } else {
        log(running + "; only one runs for each user, so this start ends.");
    }
    return 0;
}

std::optional<int> claim_helper_instance(std::shared_ptr<HelperActivation> activation,
                                         const std::function<void(std::string_view)>& log) {
    auto data_dir = resolve_data_dir();
    if (!data_dir) return std::nullopt;
    return claim_helper_instance(*data_dir, std::move(activation), log);
}

}  // namespace mirovane
