#pragma once
// JPEG files of one colour for tests of image reading, written block by block without a
// transform: every block holds only its average, so a file of any size takes about a bit
// or two per block and a moment to write.
#include <array>
#include <cstdint>
#include <vector>

namespace mirovane::test {

struct JpegLayout {
    bool progressive = false;         // holds only the first scan (the averages), as a file cut short after it
    bool gray = false;                // one component; else Y, Cb, Cr
    bool cmyk = false;                // inverted CMYK as image editors write it, K at 60 %: the colour at 60 %
    int luma_sampling = 2;            // Y's horizontal and vertical factor against Cb and Cr: 2 is 4:2:0
    bool scan_per_component = false;  // sequential, one scan per component
    int scans = 1;                    // progressive: the first scan this many times over
};

std::vector<std::uint8_t> jpeg_solid(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 3> rgb,
                                     JpegLayout layout = {});

}  // namespace mirovane::test
