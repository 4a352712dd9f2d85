#include "core/own_executable.h"

#include <string>
#include <string_view>
#include <system_error>

namespace mirovane {

const std::filesystem::path& own_executable() {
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

}  // namespace mirovane
