#pragma once
#include <chrono>
#include <cstdint>

namespace mirovane {

// Seconds since 1970-01-01 UTC, rounded down; 0 for a clock set before 1970.
inline std::uint64_t unix_now() {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return secs.count() < 0 ? 0 : static_cast<std::uint64_t>(secs.count());
}

}  // namespace mirovane
