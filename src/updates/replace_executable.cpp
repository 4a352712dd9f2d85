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
#include "core/unique_fd.h"
#include "config/installed.h"

namespace mirovane {
namespace {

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

constexpr std::size_t kIdentified = 20;  // e_ident and e_type, then e_machine

// False when the file cannot be read; a shorter file leaves the rest zero (not ELF).
bool read_head(const char* path, std::array<std::uint8_t, kIdentified>& head) {
    UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
    return file.get() >= 0 && ::read(file.get(), head.data(), head.size()) >= 0;
}

// Whether `bytes` can start where the program at `target` runs: when that program is ELF,
// the new one must be ELF of the same class, byte order and machine. A package built for
// another machine would otherwise replace the helper with a file that cannot start. An
// unreadable old file is judged by the running program instead.
bool runs_here(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, kIdentified> old_head{};
    const auto is_elf = [](std::span<const std::uint8_t> head) {
        return head.size() >= kIdentified && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
    };
    if (!read_head(target.c_str(), old_head) && !read_head("/proc/self/exe", old_head)) return is_elf(bytes);
    if (!is_elf(old_head)) return true;
    if (!is_elf(bytes)) return false;
    const auto same = [&](std::size_t at) { return old_head[at] == bytes[at]; };
    return same(4) && same(5) && same(18) && same(19);
}

// A new file can be made in `dir` (made and dropped at once, never named where possible).
int can_create_in(const std::filesystem::path& dir) {
    UniqueFd unnamed(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (unnamed.get() >= 0) return 0;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    std::string probe = (dir / ".mirovane-probe-XXXXXX").string();
    UniqueFd named(::mkostemp(probe.data(), O_CLOEXEC));
    if (named.get() < 0) return errno;
    ::unlink(probe.c_str());
    return 0;
}

}  // namespace

Result<void> check_replaceable(const std::filesystem::path& target, const std::filesystem::path& package_file_lists) {
    if (installed_by_package_manager(target, package_file_lists))
        return err("This helper was installed by the system's package manager: update it with the package manager");
    const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    const auto refused = [&](int code) {
        return err("Cannot install the update: the folder " + dir.string() + " is not writable (" +
                   std::strerror(code) + ")");
    };
    if (const int code = can_create_in(dir); code != 0) return refused(code);
    // In a folder with the sticky bit only the owner of a file (or of the folder) may
    // rename over it.
    struct stat folder {}, program {};
    if (::stat(dir.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) && ::stat(target.c_str(), &program) == 0 &&
        ::geteuid() != 0 && program.st_uid != ::geteuid() && folder.st_uid != ::geteuid())
        return refused(EPERM);
    return {};
}

Result<void> check_runs_here(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    if (!runs_here(target, bytes))
        return err("Could not replace the helper's executable: the update is not a program for this computer");
    return {};
}

Result<void> replace_executable(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    struct stat old {};
    if (::stat(target.c_str(), &old) != 0) return failed(target.string());
    const mode_t mode = new_file_mode(old.st_mode);
    if (auto fits = check_runs_here(target, bytes); !fits) return fits;

    const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    const std::string prefix = "." + target.filename().string() + ".update-";
    remove_stale_temporaries(dir, prefix);
    if (auto written = write_file_atomically(target, bytes, mode, prefix); !written)
        return err("Could not replace the helper's executable: " + written.error());
    return {};
}

}  // namespace mirovane
