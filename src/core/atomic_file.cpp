/*
 * Replaces a file through a uniquely named temporary beside it. write_file_atomically builds the
 * temporary's name and lets mkostemp create it, then fill_temporary writes the bytes, flushes
 * them, runs the optional probe and sets the mode before the rename. Any failure up to and
 * including the rename unlinks the temporary and returns the first error. The probe is one
 * process-wide function behind probe_mutex. remove_interrupted_writes scans the file's directory
 * and unlinks only regular, non-symlink entries whose names match the temporary patterns.
 */
#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace mirovane {
namespace {

constexpr std::size_t kUniqueChars = 6;  // the XXXXXX of mkostemp

// Guards the probe slot, which both set_atomic_write_probe and fill_temporary reach.
std::mutex probe_mutex;
AtomicWriteProbe& probe_slot() {
    static AtomicWriteProbe probe;
    return probe;
}

Error system_error(int code) { return err(std::strerror(code)); }

// A write may take fewer bytes than asked, so this loops: with 10 bytes and a first write of 4,
// the subspan leaves 6. EINTR is retried, and a zero return becomes ENOSPC so the loop cannot spin
// forever.
Result<void> write_all(int fd, std::span<const unsigned char> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return system_error(errno);
        if (n == 0) return system_error(ENOSPC);
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> fill_temporary(int fd, const std::string& tmp, std::span<const unsigned char> bytes, mode_t mode) {
    // mkostemp made the file 0600; a wider mode is given only once it holds its bytes.
    if (auto written = write_all(fd, bytes); !written) return written;
    if (::fsync(fd) != 0) return system_error(errno);
    // The probe is copied out under the lock and run without it, so a probe that calls
    // set_atomic_write_probe does not deadlock on the non-recursive mutex.
    AtomicWriteProbe probe;
    {
        std::lock_guard lock(probe_mutex);
        probe = probe_slot();
    }
    if (probe)
        if (auto probed = probe(tmp); !probed) return probed;
    if (::fchmod(fd, mode) != 0) return system_error(errno);
    return {};
}

constexpr std::string_view kTemporaryTag = ".tmp-";

bool is_unique_suffix(std::string_view s) {
    if (s.size() != kUniqueChars) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

// Earlier versions named temporaries "<name>.XXXXXX": only a suffix no word could be (a
// digit or a capital in it) is taken for one.
bool is_earlier_unique_suffix(std::string_view s) {
    if (!is_unique_suffix(s)) return false;
    for (char c : s)
        if (std::isdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c))) return true;
    return false;
}

bool is_interrupted_write(std::string_view name, std::string_view file) {
    // The name must be the file's name followed by a dot. For "keys.json", "keys.json.tmp-a1B2c3"
    // goes to the current pattern, "keys.json.bak9Z1" matches the earlier one through its digits,
    // and "keys.json.backup" matches neither.
    if (!name.starts_with(file) || name.size() <= file.size() || name[file.size()] != '.') return false;
    std::string_view rest = name.substr(file.size());
    if (rest.starts_with(kTemporaryTag)) return is_unique_suffix(rest.substr(kTemporaryTag.size()));
    return is_earlier_unique_suffix(rest.substr(1));
}

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& path, std::span<const unsigned char> bytes,
                                   mode_t mode, std::string_view temporary_prefix) {
    // Without a prefix, "/a/b.conf" gives "/a/b.conf.tmp-XXXXXX"; with the prefix "p", it gives
    // "/a/pXXXXXX".
    std::string tmp = temporary_prefix.empty()
                          ? path.string() + std::string(kTemporaryTag)
                          : (path.parent_path() / temporary_prefix).string();
    tmp += std::string(kUniqueChars, 'X');
    // mkostemp replaces the trailing X's inside tmp itself, so tmp then names the real temporary.
    // O_CLOEXEC keeps the descriptor out of programs started later.
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return system_error(errno);
    Result<void> filled = fill_temporary(fd, tmp, bytes, mode);
    // A close error is recorded only when nothing failed before, so the first error is the one
    // returned.
    if (::close(fd) != 0 && filled) filled = system_error(errno);
    if (filled && ::rename(tmp.c_str(), path.c_str()) != 0) filled = system_error(errno);
    if (!filled) {
        ::unlink(tmp.c_str());
        return filled;
    }
    // Make the rename itself durable.
    int dir = ::open(path.has_parent_path() ? path.parent_path().c_str() : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

std::size_t remove_interrupted_writes(const std::filesystem::path& path) {
    const std::string file = path.filename().string();
    std::error_code ec;
    std::size_t removed = 0;
    // Iteration stops at the first error, whether it comes from the constructor or from increment.
    for (std::filesystem::directory_iterator it(path.has_parent_path() ? path.parent_path() : ".", ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_interrupted_write(name, file)) continue;
        std::error_code type_ec;
        // Errors in the type checks count as not a regular file, so such entries are skipped.
        if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

// An empty function turns the probe off.
void set_atomic_write_probe(AtomicWriteProbe probe) {
    std::lock_guard lock(probe_mutex);
    probe_slot() = std::move(probe);
}

}  // namespace mirovane
