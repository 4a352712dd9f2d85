/*
 * Makes a listening Unix socket in a fresh temporary folder and runs a thread that accepts each
 * connection and keeps its descriptor, never reading or writing. `start` binds and listens, the
 * constructor starts the thread, and the destructor shuts the socket down to wake the thread,
 * joins it, then closes every descriptor and removes the folder. The accept thread and `accepted`
 * share connections_, guarded by mutex_.
 */
#include "support/silent_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mirovane::test {

std::unique_ptr<SilentSocket> SilentSocket::start() {
    char dir_template[] = "/tmp/mirovane-silent-XXXXXX";
    if (!::mkdtemp(dir_template)) return nullptr;
    const std::filesystem::path dir(dir_template);
    const std::string path = (dir / "socket").string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The path and its terminating zero must fit in sun_path; a longer path fails here instead of
    // being cut.
    if (fd < 0 || path.size() >= sizeof(address.sun_path)) {
        if (fd >= 0) ::close(fd);
        std::filesystem::remove_all(dir);
        return nullptr;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        std::filesystem::remove_all(dir);
        return nullptr;
    }
    return std::unique_ptr<SilentSocket>(new SilentSocket(fd, dir));
}

// Members are built in declaration order and thread_ is declared last, so the accept loop starts
// only once the descriptor, paths, mutex and vector exist.
SilentSocket::SilentSocket(int fd, std::filesystem::path dir)
    : listen_fd_(fd), dir_(std::move(dir)), path_(dir_ / "socket"), thread_([this] { accept_loop(); }) {}

SilentSocket::~SilentSocket() {
    // Wakes the blocked accept.
    ::shutdown(listen_fd_, SHUT_RDWR);
    // Joined before the vector is read, so no accept can add a descriptor while they are being
    // closed.
    thread_.join();
    ::close(listen_fd_);
    for (int fd : connections_) ::close(fd);
    std::filesystem::remove_all(dir_);
}

int SilentSocket::accepted() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(connections_.size());
}

void SilentSocket::accept_loop() {
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Interrupted and aborted accepts are retried; any other error, such as the one after
            // shutdown, ends the thread.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        std::lock_guard lock(mutex_);
        connections_.push_back(fd);
    }
}

}  // namespace mirovane::test
