#pragma once
// Conversions of computed pixel values to window coordinates: saturating at the type's
// limits, a value that is not a number becoming 0.
#include <cmath>
#include <cstdint>
#include <limits>

namespace mirovane {

template <class Int>
Int saturate_to(double v) {
    if (std::isnan(v)) return 0;
    if (v <= double(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
    if (v >= double(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
    return static_cast<Int>(v);
}

template <class Int>
Int saturate_to(std::int64_t v) {
    if (v < std::int64_t(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
    if (v > std::int64_t(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
    return static_cast<Int>(v);
}

// Toward zero.
template <class Int>
Int truncate_to(double v) { return saturate_to<Int>(std::trunc(v)); }

// To the nearest integer, halves away from zero.
template <class Int>
Int round_to(double v) { return saturate_to<Int>(std::round(v)); }

}  // namespace mirovane
