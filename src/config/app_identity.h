#pragma once
// The helper's fixed identity. Other modules read these directly (data folder, key-store
// entry, reported version) without building the whole configuration record.
#include <string_view>

namespace mirovane {

inline constexpr std::string_view kProductName = "Mirovane Helper";
inline constexpr std::string_view kMainBinaryName = "mirovane-helper";
inline constexpr std::string_view kVersion = "1.0.0";
inline constexpr std::string_view kIdentifier = "com.tolvery.mirovane.helper";
inline constexpr std::string_view kMainWindowLabel = "main";

}  // namespace mirovane
