#pragma once
// Semantic versions (semver.org 2.0.0): parsing and precedence.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirovane {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;    // dot-separated identifiers after '-', empty when none
    std::string build;  // after '+', empty when none; never affects precedence
    bool operator==(const SemVer&) const = default;
};

// Strict form: no leading zeros in numbers or numeric pre-release identifiers, no empty
// identifiers, only [0-9A-Za-z-] inside identifiers.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence by the semver rules: build metadata is ignored, a pre-release sorts before
// its release, identifiers compare numerically or by ASCII, numeric below alphanumeric.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace mirovane
