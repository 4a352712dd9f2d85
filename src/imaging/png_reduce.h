#pragma once
// A PNG of any size read down to icon size without ever holding the whole image: rows are
// decoded one at a time and averaged into boxes as they arrive, so memory stays at about
// one row of the image plus the small result, however large the image says it is. The
// header is checked against the budget before the first row.
#include <cstdint>

#include "imaging/image_reduce.h"

namespace mirovane::imaging {

// The image averaged down by the smallest whole factor that brings both sides to at most
// `most` pixels (factor 1 for a small image). Unreadable when the bytes are not a PNG
// libpng can read or a side exceeds kLargestSide; over budget when its pixels or the
// memory its rows take exceed the budget, found from the header alone.
Reduced read_png_reduced(ImageSource source, int most, const DecodeBudget& budget = {});

inline constexpr std::uint32_t kLargestSide = 1u << 16;

}  // namespace mirovane::imaging
