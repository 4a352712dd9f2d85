#include "updates/replace_executable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "core/atomic_file.h"

namespace mirovane {
namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int close() {
        int rc = 0;
        if (fd_ >= 0) rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

Result<void> failed(const std::string& what) {
    return err("Could not replace the helper's executable: " + what + ": " + std::strerror(errno));
}

// Whoever may write the program may run code as its user: group and others lose write
// access (and set-id bits go), and the owner can always read and run it.
mode_t new_file_mode(mode_t old) { return (old & 0755) | S_IRUSR | S_IXUSR; }

// What an installation cut short (a kill, a power cut) left beside the executable: its
// temporary names are the prefix and six characters.
void remove_stale_temporaries(const std::filesystem::path& dir, const std::string& prefix) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
        std::error_code ignored;
        if (!it->is_directory(ignored)) std::filesystem::remove(it->path(), ignored);
    }
}

// Whether `bytes` can start where the program at `target` runs: when that program is ELF,
// the new one must be ELF of the same class, byte order and machine. A package built for
// another machine would otherwise replace the helper with a file that cannot start.
bool runs_here(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kIdentified = 20;  // e_ident and e_type, then e_machine
    std::array<std::uint8_t, kIdentified> old_head{};
    Fd old(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
    if (old.get() < 0 || ::read(old.get(), old_head.data(), old_head.size()) != static_cast<ssize_t>(kIdentified))
        return true;
    const auto is_elf = [](std::span<const std::uint8_t> head) {
        return head.size() >= kIdentified && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
    };
    if (!is_elf(old_head)) return true;
    if (!is_elf(bytes)) return false;
    const auto same = [&](std::size_t at) { return old_head[at] == bytes[at]; };
    return same(4) && same(5) && same(18) && same(19);
}

}  // namespace

Result<void> replace_executable(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    struct stat old {};
    if (::stat(target.c_str(), &old) != 0) return failed(target.string());
    const mode_t mode = new_file_mode(old.st_mode);
    if (!runs_here(target, bytes))
        return err("Could not replace the helper's executable: the update is not a program for this computer");

    const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    const std::string prefix = "." + target.filename().string() + ".update-";
    remove_stale_temporaries(dir, prefix);
    if (auto written = write_file_atomically(target, bytes, mode, prefix); !written)
        return err("Could not replace the helper's executable: " + written.error());
    return {};
}

}  // namespace mirovane
