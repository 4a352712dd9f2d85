#pragma once
// A frame as a phone writes it, built by hand: flags, link id (little-endian), payload.
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace mirovane::test {

inline std::vector<std::uint8_t> phone_frame(std::uint8_t flags, std::uint32_t link, std::string_view payload) {
    std::vector<std::uint8_t> out(5 + payload.size());
    out[0] = flags;
    for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<std::uint8_t>(link >> (8 * i));
    std::copy(payload.begin(), payload.end(), out.begin() + 5);
    return out;
}

}  // namespace mirovane::test
