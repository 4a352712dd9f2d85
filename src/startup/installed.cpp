/*
 * Decides whether a program path sits in the installed layout and whether a package manager's file
 * list names it.
 */
#include "startup/installed.h"

#include <fstream>
#include <string>
#include <system_error>

#include "config/app_identity.h"

namespace mirovane {

bool is_installed_program(const std::filesystem::path& program) {
    if (program.filename() != kMainBinaryName) return false;
    const std::filesystem::path bin = program.parent_path();
    if (bin.filename() != "bin") return false;
    std::error_code ec;
    // For /usr/bin/<binary> this looks for /usr/share/applications/<identifier>.desktop; the
    // error_code form gives false rather than throwing.
    return std::filesystem::is_regular_file(
        bin.parent_path() / "share" / "applications" / (std::string(kIdentifier) + ".desktop"), ec);
}

bool installed_by_package_manager(const std::filesystem::path& program, const std::filesystem::path& file_lists) {
    // The package is named like the program; dpkg writes each installed path on a line.
    std::ifstream list(file_lists / (std::string(kMainBinaryName) + ".list"));
    // Normalising first lets a path with "." parts match; a missing list reads no lines and gives
    // false.
    const std::string path = program.lexically_normal().string();
    for (std::string line; std::getline(list, line);)
        if (line == path) return true;
    return false;
}

}  // namespace mirovane
