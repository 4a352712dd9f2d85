#pragma once
// Replaces a file whole: the bytes go to a new file beside it, are flushed, and the new
// file is renamed over the old one. A crash or a failure leaves the old file intact, and
// two helpers saving at once never write into each other's temporary file.
#include <filesystem>
#include <span>
#include <sys/types.h>

namespace mirovane {

bool write_file_atomically(const std::filesystem::path& path, std::span<const unsigned char> bytes, mode_t mode);

}  // namespace mirovane
