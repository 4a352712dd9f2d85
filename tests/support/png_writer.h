#pragma once
// PNG files for tests of image reading, written row by row so that an image of any size
// costs one row of memory plus its compressed bytes: every colour type, 8 or 16 bits,
// with or without interlacing.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "apps/png_reduce.h"

namespace mirovane::test {

enum class PngColour { Rgba, Rgb, Gray, GrayAlpha, Palette };

struct PngLayout {
    PngColour colour = PngColour::Rgba;
    int depth = 8;  // 16 for Rgba, Rgb, Gray and GrayAlpha
    bool interlaced = false;
};

// Fills one row of RGBA pixels, 4 bytes each. Gray layouts take the red byte, layouts
// without alpha drop it; a palette holds the distinct colours the rows use (at most 256).
using PngRow = std::function<void(std::uint32_t y, std::uint8_t* rgba)>;

// Nothing when the image cannot be written (a palette of more than 256 colours).
std::optional<std::vector<std::uint8_t>> png_bytes(std::uint32_t width, std::uint32_t height, const PngRow& row,
                                                   PngLayout layout = {});

// PNG bytes in memory, handed to a reader from the start.
class PngInMemory {
public:
    explicit PngInMemory(const std::vector<std::uint8_t>& bytes) : bytes_(&bytes) {}
    apps::PngSource source() { return {read, this}; }

private:
    static bool read(void* self, std::uint8_t* out, std::size_t n);
    const std::vector<std::uint8_t>* bytes_;
    std::size_t at_ = 0;
};

}  // namespace mirovane::test
