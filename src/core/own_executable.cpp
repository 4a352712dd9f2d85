/*
 * Reads the process's own executable path and arguments from the Linux /proc/self entries.
 */
#include "core/own_executable.h"

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

namespace mirovane {

const std::filesystem::path& own_executable() {
    // Runs once under the language's thread-safe static initialisation. Later calls return the
    // same path even if the file has since moved.
    static const std::filesystem::path path = [] {
        std::error_code ec;
        std::string resolved = std::filesystem::read_symlink("/proc/self/exe", ec).string();
        if (ec) return std::filesystem::path();
        constexpr std::string_view kDeleted = " (deleted)";
        if (resolved.ends_with(kDeleted)) resolved.resize(resolved.size() - kDeleted.size());
        return std::filesystem::path(resolved);
    }();
    return path;
}

std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    // The arguments are NUL-separated, so "prog\0-v\0" gives {"prog", "-v"}. A last piece without
    // a NUL runs to the end, and an unreadable file gives an empty list.
    while (start < text.size()) {
        const std::size_t end = text.find('\0', start);
        args.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return args;
}

}  // namespace mirovane
