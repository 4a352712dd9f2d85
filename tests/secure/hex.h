/*
 * Converts between hex text and bytes for the tests. unhex and unhex_n parse hex into a vector or
 * a fixed-size array, hex prints bytes as lowercase hex, and bytes_of views a string's characters
 * as bytes without copying.
 */
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mirovane::test {

inline std::vector<std::uint8_t> unhex(std::string_view h) {
    // Accepts digits in either case and throws std::invalid_argument on any other character.
    auto nib = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("bad hex");
    };
    std::vector<std::uint8_t> out;
    // Reads pairs only while two characters remain, so an odd trailing character is dropped: "abc"
    // gives the single byte 0xab.
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(nib(h[i]) * 16 + nib(h[i + 1])));
    return out;
}

template <std::size_t N = 32>
std::array<std::uint8_t, N> unhex_n(std::string_view h) {
    auto v = unhex(h);
    // Any result other than N bytes throws, and only after the whole string has been parsed.
    if (v.size() != N) throw std::invalid_argument("hex of wrong length");
    std::array<std::uint8_t, N> out;
    std::copy(v.begin(), v.end(), out.begin());
    return out;
}

inline std::string hex(std::span<const std::uint8_t> b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (auto x : b) {
        // High nibble first, so 0xfb prints as "fb".
        s += d[x >> 4];
        s += d[x & 15];
    }
    return s;
}

// The span points into `s`, so it stays valid only as long as the text it views.
inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace mirovane::test
