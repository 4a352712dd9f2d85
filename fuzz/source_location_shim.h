#pragma once
// clang 14 with libstdc++ 12 lacks __builtin_source_location, so <source_location> is
// empty there. The fuzz build only needs the type to exist; locations stay blank.
#include <cstdint>
#include <source_location>
#if !defined(__cpp_lib_source_location)
namespace std {
struct source_location {
    static constexpr source_location current() noexcept { return {}; }
    constexpr std::uint_least32_t line() const noexcept { return 0; }
    constexpr std::uint_least32_t column() const noexcept { return 0; }
    constexpr const char* file_name() const noexcept { return ""; }
    constexpr const char* function_name() const noexcept { return ""; }
};
}  // namespace std
#endif
