#include "startup/installed.h"

#include <string>
#include <system_error>

#include "config/app_identity.h"

namespace mirovane {

bool is_installed_program(const std::filesystem::path& program) {
    if (program.filename() != kMainBinaryName) return false;
    const std::filesystem::path bin = program.parent_path();
    if (bin.filename() != "bin") return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(
        bin.parent_path() / "share" / "applications" / (std::string(kIdentifier) + ".desktop"), ec);
}

}  // namespace mirovane
