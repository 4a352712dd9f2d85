#pragma once
// Puts a verified package in place of an executable file in one step: the bytes go to a
// new file in the same folder, reach the disk, and are renamed over the old file, so the
// path names the old or the new program at every moment, never a partial one. A running
// process keeps its own copy of the old file until it starts the new one.
#include <cstdint>
#include <filesystem>
#include <span>

#include "core/result.h"
#include "config/installed.h"

namespace mirovane {

// Asked before anything is downloaded: whether an update can be put in place of `target`
// at all. A program the helper's package installed is the package manager's to update
// (`package_file_lists`: dpkg's database, empty for the system's; see installed.h); otherwise
// its folder must take a new file.
Result<void> check_replaceable(const std::filesystem::path& target,
                               const std::filesystem::path& package_file_lists = {});

// When the old file (or, when it cannot be read, the running program) is an ELF program,
// a package that is not one for the same machine (class, byte order, machine) is refused.
Result<void> check_runs_here(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// check_runs_here, then the replacement. The new file takes the old one's permission
// bits without set-id bits and without write access for group and others; its owner can
// read and run it. Temporary files an earlier installation left behind go first. On
// failure the old file is untouched and no temporary file is left behind.
Result<void> replace_executable(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

}  // namespace mirovane
