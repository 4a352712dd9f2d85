#pragma once
// The paired phones on disk: devices.v2.json in the application data folder, read once at
// start and rewritten whole (temporary file in the same folder, flushed, renamed over the
// old one) after every change of the list, so an interrupted write leaves the old file whole.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace mirovane {

inline constexpr std::string_view kDevicesFileName = "devices.v2.json";

struct Device {
    std::string id;          // 16 lowercase hex characters
    std::string name;        // first 60 characters of the phone's name
    std::string pk;          // the phone's X25519 public key, standard base64, as sent
    std::uint64_t last_seen = 0;  // unix seconds
    friend bool operator==(const Device&, const Device&) = default;
};

// The exact file text for a list (two-space layout, no final line break).
std::string format_devices(const std::vector<Device>& devices);

// Strict reading of the file text; the error says where it broke.
Result<std::vector<Device>> parse_devices(std::string_view text);

// Every failure (missing, unreadable, invalid) gives an empty list; the file is left as it is.
std::vector<Device> load_devices(const std::filesystem::path& path);

// Writes the list. The error, "Couldn't save the paired phones: <reason>", is for callers
// that must not report a change that never reached the disk.
Result<void> save_devices(const std::filesystem::path& path, const std::vector<Device>& devices);

}  // namespace mirovane
