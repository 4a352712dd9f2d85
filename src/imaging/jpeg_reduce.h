#pragma once
// A JPEG of any size read down to icon size within a budget. The header says, before any
// pixel is decoded, how many pixels decoding goes through and what the decoder will hold:
// a sequential JPEG decodes at up to an eighth of its size one row at a time, while a
// progressive one (or one whose components come in separate scans) is held whole as
// coefficients, about 2 bytes per pixel and component, until its last scan.
#include "imaging/image_reduce.h"

namespace mirovane::imaging {

// The image decoded at the smallest of 1/8, 1/4, 1/2 and 1 that keeps its longer side at
// least `most`, then averaged down by a whole factor to at most `most` pixels a side.
// Unreadable when libjpeg cannot read it; over budget when its pixels or what its decoder
// holds exceed the budget (found from the header), or it has more than kMostJpegScans
// scans. Inverted CMYK, as image editors write it, comes out as RGB.
Reduced read_jpeg_reduced(ImageSource source, int most, const DecodeBudget& budget = {});

// Encoders write ten or so; each is a pass over the whole image.
inline constexpr int kMostJpegScans = 64;

}  // namespace mirovane::imaging
