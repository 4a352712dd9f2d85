// Preloaded into a process under test, this makes every read of a file under the folder
// named by MIROVANE_TEST_STALLED_DIR block for good, as on a network mount whose server
// stopped answering: the file is a regular file that opens and stats as usual, and the
// reading thread stays in its read call until the process ends.
#include <dlfcn.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool stalled(int fd) {
    const char* dir = std::getenv("MIROVANE_TEST_STALLED_DIR");
    if (!dir || !*dir) return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[PATH_MAX];
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    const std::size_t length = std::strlen(dir);
    return std::strncmp(path, dir, length) == 0 && path[length] == '/';
}

[[noreturn]] void stall() {
    for (;;) ::pause();
}

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* out, size_t n) {
    static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    if (stalled(fd)) stall();
    return real(fd, out, n);
}

ssize_t pread(int fd, void* out, size_t n, off_t at) {
    static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    if (stalled(fd)) stall();
    return real(fd, out, n, at);
}

ssize_t pread64(int fd, void* out, size_t n, off64_t at) {
    static const auto real = next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    if (stalled(fd)) stall();
    return real(fd, out, n, at);
}

ssize_t readv(int fd, const struct iovec* parts, int count) {
    static const auto real = next<ssize_t (*)(int, const struct iovec*, int)>("readv");
    if (stalled(fd)) stall();
    return real(fd, parts, count);
}

ssize_t __read_chk(int fd, void* out, size_t n, size_t) { return read(fd, out, n); }
ssize_t __pread64_chk(int fd, void* out, size_t n, off64_t at, size_t) { return pread64(fd, out, n, at); }

}  // extern "C"
