#pragma once
#include "core/unix_time.h"
// Random ids and codes, and the wall clock, as the shared state draws them.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirovane {

inline constexpr std::string_view kCodeAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// Fills from the system's cryptographically secure generator (libsodium); a failure of
// the random source is a panic.
void fill_random(std::span<std::uint8_t> out);

// A source of random bytes; the shared state takes one so that tests can fix it.
using RandomFill = std::function<void(std::span<std::uint8_t>)>;

// Six characters drawn uniformly from kCodeAlphabet.
std::string generate_code(const RandomFill& fill = fill_random);
// n random bytes as 2n lowercase hex digits.
std::string random_hex(std::size_t n, const RandomFill& fill = fill_random);

}  // namespace mirovane
