#pragma once
// The running program's own file.
#include <filesystem>
#include <string>
#include <vector>

namespace mirovane {

// The path of the running executable, read once and kept; empty when it cannot be read.
// Once an update has been renamed over the file the kernel names the running image
// "... (deleted)"; that suffix is dropped, as the path is still the program to start.
const std::filesystem::path& own_executable();

// The arguments this process was started with, the program's own name first.
std::vector<std::string> own_arguments();

}  // namespace mirovane
