#pragma once
// PNG decoding to RGBA pixels (4 bytes per pixel, red first, rows top to bottom).
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"

namespace mirovane {

struct RgbaImage {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    bool operator==(const RgbaImage&) const = default;
};

Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png);

}  // namespace mirovane
