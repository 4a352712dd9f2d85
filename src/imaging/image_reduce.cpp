/*
 * Shrinks an image by a whole factor through box averaging, and measures decoding work in the
 * calling thread's processor time. reduced_sides picks the factor for both the constructor and
 * memory(), so the budget estimate matches what is allocated. add_row adds alpha-weighted sums
 * into each box, and result() turns them into straight-alpha pixels.
 */
#include "imaging/image_reduce.h"

#include <time.h>

#include <algorithm>

namespace mirovane::imaging {

namespace {

struct Sides {
    std::uint32_t factor;
    int width, height;
};

// The factor is the longer side over `most`, rounded up, and each side is divided by it, rounding
// up: 1000 × 600 with most 256 gives factor 4 and 250 × 150.
Sides reduced_sides(std::uint32_t width, std::uint32_t height, int most) {
    const auto m = static_cast<std::uint32_t>(std::max(most, 1));
    const std::uint32_t longer = std::max(width, height);
    const std::uint32_t factor = std::max<std::uint32_t>(1, (longer + m - 1) / m);
    return {factor, static_cast<int>((width + factor - 1) / factor), static_cast<int>((height + factor - 1) / factor)};
}

}  // namespace

std::chrono::nanoseconds thread_cpu_time() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

DecodeBudget DecodeBudget::with_cpu(std::chrono::nanoseconds allowance) {
    DecodeBudget budget;
    budget.cpu_deadline = thread_cpu_time() + allowance;
    return budget;
}

bool DecodeBudget::out_of_time() const {
    // A deadline of max means no time limit, so such a budget never runs out.
    return cpu_deadline != std::chrono::nanoseconds::max() && thread_cpu_time() >= cpu_deadline;
}

BoxAverage::BoxAverage(std::uint32_t width, std::uint32_t height, int most) {
    const Sides sides = reduced_sides(width, height, most);
    factor_ = sides.factor;
    out_width_ = sides.width;
    out_height_ = sides.height;
    sums_.assign(static_cast<std::size_t>(out_width_) * out_height_ * 5, 0);
}

std::uint64_t BoxAverage::memory(std::uint32_t width, std::uint32_t height, int most) {
    const Sides sides = reduced_sides(width, height, most);
    // Each output pixel needs five 64-bit sums plus the four RGBA bytes that result() builds.
    return std::uint64_t(sides.width) * sides.height * (5 * sizeof(std::uint64_t) + 4);
}

void BoxAverage::add_row(std::uint32_t y, std::uint32_t x, std::uint32_t step, std::uint32_t count,
                         const std::uint8_t* p) {
    std::uint64_t* line = &sums_[static_cast<std::size_t>(y / factor_) * out_width_ * 5];
    std::uint32_t box = x / factor_, within = x % factor_;
    for (std::uint32_t i = 0; i < count;) {
        // Counts the sampled pixels left in the current box. With factor 4, step 3 and within 0
        // that is 2 (x 0 and 3); within then becomes 6, which moves one box on with within 2.
        const std::uint32_t in_box = std::min(count - i, (factor_ - within + step - 1) / step);
        std::uint64_t a = 0, r = 0, g = 0, b = 0;
        for (std::uint32_t j = 0; j < in_box; ++j, p += 4) {
            a += p[3];
            r += p[0] * p[3];
            g += p[1] * p[3];
            b += p[2] * p[3];
        }
        std::uint64_t* s = line + static_cast<std::size_t>(box) * 5;
        s[0] += a;
        s[1] += r;
        s[2] += g;
        s[3] += b;
        s[4] += in_box;
        i += in_box;
        within += in_box * step;
        box += within / factor_;
        within %= factor_;
    }
}

ReducedImage BoxAverage::result() const {
    ReducedImage image{out_width_, out_height_, static_cast<int>(factor_), {}};
    image.rgba.assign(static_cast<std::size_t>(out_width_) * out_height_ * 4, 0);
    for (std::size_t i = 0; i < image.rgba.size() / 4; ++i) {
        const std::uint64_t* s = &sums_[i * 5];
        // Boxes with no samples, or with only clear pixels, stay all zero.
        if (s[4] == 0 || s[0] == 0) continue;  // clear
        // Colour is the alpha-weighted mean and alpha the plain mean, both rounded: an opaque red
        // pixel and a clear one give red at alpha 128.
        for (int c = 0; c < 3; ++c) image.rgba[i * 4 + c] = static_cast<std::uint8_t>((s[c + 1] + s[0] / 2) / s[0]);
        image.rgba[i * 4 + 3] = static_cast<std::uint8_t>((s[0] + s[4] / 2) / s[4]);
    }
    return image;
}

}  // namespace mirovane::imaging
