#pragma once
// The running program's own file.
#include <filesystem>

namespace mirovane {

// The path of the running executable, read once and kept; empty when it cannot be read.
// Once an update has been renamed over the file the kernel names the running image
// "... (deleted)"; that suffix is dropped, as the path is still the program to start.
const std::filesystem::path& own_executable();

}  // namespace mirovane
