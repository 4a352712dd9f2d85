/*
 * Tells whether the running binary sits in an installed layout, and whether dpkg owns it. The
 * second check spawns dpkg-query with its output on a pipe, collects the whole output, keeps it
 * only on a zero exit, and scans it line by line for the normalised program path.
 */
#include "config/installed.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "config/app_identity.h"
#include "core/unique_fd.h"

// Passed to posix_spawn so that dpkg-query inherits the helper's environment.
extern char** environ;

namespace mirovane {
namespace {

constexpr const char* kDpkgQuery = "/usr/bin/dpkg-query";

// What `dpkg-query --listfiles` prints for the helper's package (named like the program):
// one installed path a line; nothing when it is not installed or the query cannot run.
std::string package_file_list(const std::filesystem::path& dpkg_database) {
    int ends[2];
    // O_CLOEXEC keeps both ends out of the child. The dup2 below gives the child only a fresh
    // stdout copy of the write end.
    if (::pipe2(ends, O_CLOEXEC) != 0) return {};
    UniqueFd from_child(ends[0]);
    std::vector<std::string> args = {kDpkgQuery, "--listfiles", std::string(kMainBinaryName)};
    // Options go before the package name. With a database named, the command reads: dpkg-query
    // --admindir=DIR --listfiles mirovane-helper.
    if (!dpkg_database.empty()) args.insert(args.begin() + 1, "--admindir=" + dpkg_database.string());
    std::vector<char*> argv;
    // argv points into the strings of args, which must stay alive until posix_spawn returns.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, kDpkgQuery, &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (spawned != 0) return {};

    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(from_child.get(), chunk, sizeof chunk);
        if (n > 0) {
            text.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Only a complete answer counts.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : std::string();
}

}  // namespace

bool is_installed_program(const std::filesystem::path& program) {
    // For /usr/local/bin/mirovane-helper, this requires
    // /usr/local/share/applications/com.tolvery.mirovane.helper.desktop to be a regular file. The
    // error_code overload turns filesystem errors into false.
    if (program.filename() != kMainBinaryName) return false;
    const std::filesystem::path bin = program.parent_path();
    if (bin.filename() != "bin") return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(
        bin.parent_path() / "share" / "applications" / (std::string(kIdentifier) + ".desktop"), ec);
}

bool installed_by_package_manager(const std::filesystem::path& program, const std::filesystem::path& dpkg_database) {
    // Normalisation is lexical only: /usr/bin/../bin/mirovane-helper becomes
    // /usr/bin/mirovane-helper, but symlinks are not resolved. A listed line must equal this path
    // exactly.
    const std::string path = program.lexically_normal().string();
    std::istringstream listed(package_file_list(dpkg_database));
    for (std::string line; std::getline(listed, line);)
        if (line == path) return true;
    return false;
}

}  // namespace mirovane
