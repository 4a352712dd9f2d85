#pragma once
// A PNG of any size read down to icon size without ever holding the whole image: rows are
// decoded one at a time and averaged into boxes of k × k pixels as they arrive, so memory
// stays at one row of the image plus the small result, however large the image says it is.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace mirovane::apps {

// Where the PNG's bytes come from: fills `out` with exactly `n` bytes, false when it cannot.
struct PngSource {
    bool (*read)(void* context, std::uint8_t* out, std::size_t n);
    void* context;
};

struct ReducedImage {
    int width = 0;
    int height = 0;
    int factor = 1;                  // k: each pixel averages k × k of the image's
    std::vector<std::uint8_t> rgba;  // straight alpha, rows top to bottom
};

// The image averaged down by the smallest whole factor that brings both sides to at most
// `most` pixels (factor 1 for a small image); colours are weighted by alpha, so clear
// pixels lend nothing to their neighbours. Nothing when the bytes are not a PNG libpng can
// read, or a side exceeds kLargestSide.
std::optional<ReducedImage> read_png_reduced(PngSource source, int most);

inline constexpr std::uint32_t kLargestSide = 1u << 16;

}  // namespace mirovane::apps
