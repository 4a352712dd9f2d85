#pragma once
// PNG files for tests of image reading, written row by row so that an image of any size
// costs one row of memory plus its compressed bytes: every colour type, 8 or 16 bits (and
// 1, 2 or 4 for gray), with or without interlacing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "imaging/image_reduce.h"

namespace mirovane::test {

enum class PngColour { Rgba, Rgb, Gray, GrayAlpha, Palette };

struct PngLayout {
    PngColour colour = PngColour::Rgba;
    int depth = 8;  // 16 for Rgba, Rgb, Gray and GrayAlpha; 1, 2 or 4 for Gray
    bool interlaced = false;
};

// Fills one row of RGBA pixels, 4 bytes each. Gray layouts take the red byte, layouts
// without alpha drop it; a palette holds the distinct colours the rows use (at most 256).
using PngRow = std::function<void(std::uint32_t y, std::uint8_t* rgba)>;

// Nothing when the image cannot be written (a palette of more than 256 colours).
std::optional<std::vector<std::uint8_t>> png_bytes(std::uint32_t width, std::uint32_t height, const PngRow& row,
                                                   PngLayout layout = {});

// An image of one colour, each row encoded once: quick however large.
std::optional<std::vector<std::uint8_t>> png_solid(std::uint32_t width, std::uint32_t height,
                                                   std::array<std::uint8_t, 4> rgba, PngLayout layout = {});

// Image bytes in memory, handed to a reader from the start; counts what was read.
class PngInMemory {
public:
    explicit PngInMemory(const std::vector<std::uint8_t>& bytes) : bytes_(&bytes) {}
    imaging::ImageSource source() { return {read, this}; }
    std::size_t bytes_read() const { return at_; }

private:
    static long read(void* self, std::uint8_t* out, std::size_t n);
    const std::vector<std::uint8_t>* bytes_;
    std::size_t at_ = 0;
};

}  // namespace mirovane::test
