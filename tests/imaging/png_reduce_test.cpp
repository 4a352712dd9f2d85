// PNGs of every layout read down to icon size as their rows arrive.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "imaging/png_reduce.h"
#include "support/png_writer.h"

namespace mirovane::imaging {
namespace {

using test::PngColour;
using test::PngLayout;
using test::PngRow;

std::optional<ReducedImage> reduce(const std::vector<std::uint8_t>& png, int most) {
    test::PngInMemory memory(png);
    auto reduced = read_png_reduced(memory.source(), most);
    if (auto* image = std::get_if<ReducedImage>(&reduced)) return std::move(*image);
    return std::nullopt;
}

using Pixel = std::array<std::uint8_t, 4>;

// A pattern every layout can hold: gray layouts get gray, layouts without alpha opaque.
PngRow pattern(PngColour colour) {
    const bool gray = colour == PngColour::Gray || colour == PngColour::GrayAlpha;
    const bool alpha = colour == PngColour::Rgba || colour == PngColour::GrayAlpha || colour == PngColour::Palette;
    return [gray, alpha](std::uint32_t y, std::uint8_t* rgba) {
        for (std::uint32_t x = 0; x < 17; ++x) {
            const unsigned a = (x + y) % 3 == 0 ? 0 : (x * y) % 2 ? 255 : 100;
            Pixel p{static_cast<std::uint8_t>(x * 15), static_cast<std::uint8_t>(y * 28),
                    static_cast<std::uint8_t>(200 - x * 3), static_cast<std::uint8_t>(a)};
            if (gray) p[1] = p[2] = p[0];
            if (!alpha) p[3] = 255;
            std::memcpy(rgba + x * 4, p.data(), 4);
        }
    };
}

// The meaning of the reduction, pixel by pixel: each box's alpha is the mean alpha, its
// colour the alpha-weighted mean colour.
std::vector<std::uint8_t> expected_boxes(const PngRow& row, std::uint32_t width, std::uint32_t height,
                                         std::uint32_t k) {
    const std::uint32_t ow = (width + k - 1) / k, oh = (height + k - 1) / k;
    std::vector<double> sums(ow * oh * 5, 0.0);
    std::vector<std::uint8_t> line(width * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        row(y, line.data());
        for (std::uint32_t x = 0; x < width; ++x) {
            double* s = &sums[((y / k) * ow + x / k) * 5];
            const double a = line[x * 4 + 3];
            s[0] += a;
            for (int c = 0; c < 3; ++c) s[c + 1] += line[x * 4 + c] * a;
            s[4] += 1;
        }
    }
    std::vector<std::uint8_t> out(ow * oh * 4, 0);
    for (std::size_t i = 0; i < ow * oh; ++i) {
        const double* s = &sums[i * 5];
        if (s[0] == 0) continue;
        for (int c = 0; c < 3; ++c) out[i * 4 + c] = static_cast<std::uint8_t>(s[c + 1] / s[0] + 0.5);
        out[i * 4 + 3] = static_cast<std::uint8_t>(s[0] / s[4] + 0.5);
    }
    return out;
}

TEST(ReadPngReduced, EveryLayoutAveragesToTheSameBoxes) {
    const struct {
        const char* name;
        PngLayout layout;
    } cases[] = {
        {"RGBA", {PngColour::Rgba}},
        {"RGBA, 16 bits", {PngColour::Rgba, 16}},
        {"RGB", {PngColour::Rgb}},
        {"gray", {PngColour::Gray}},
        {"gray and alpha, 16 bits", {PngColour::GrayAlpha, 16}},
        {"palette with transparency", {PngColour::Palette}},
        {"RGBA interlaced", {PngColour::Rgba, 8, true}},
        {"gray interlaced", {PngColour::Gray, 8, true}},
        {"palette interlaced", {PngColour::Palette, 8, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PngRow row = pattern(c.layout.colour);
        auto png = test::png_bytes(17, 9, row, c.layout);
        ASSERT_TRUE(png);
        for (int most : {4, 17, 64}) {
            SCOPED_TRACE(most);
            auto image = reduce(*png, most);
            ASSERT_TRUE(image);
            const std::uint32_t k = (17 + most - 1) / most;
            EXPECT_EQ(image->factor, static_cast<int>(k));
            EXPECT_EQ(image->width, static_cast<int>((17 + k - 1) / k));
            EXPECT_EQ(image->height, static_cast<int>((9 + k - 1) / k));
            EXPECT_EQ(image->rgba, expected_boxes(row, 17, 9, k));
        }
    }
}

TEST(ReadPngReduced, ClearPixelsLendNoColour) {
    // One opaque red pixel among three clear black ones.
    auto png = test::png_bytes(2, 2, [](std::uint32_t y, std::uint8_t* rgba) {
        std::memset(rgba, 0, 8);
        if (y == 0) rgba[0] = 255, rgba[3] = 255;
    });
    ASSERT_TRUE(png);
    auto image = reduce(*png, 1);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->rgba, (std::vector<std::uint8_t>{255, 0, 0, 64}));
}

TEST(ReadPngReduced, WhatIsNotAReadablePngGivesNothing) {
    auto solid = [](std::uint32_t width) {
        return [width](std::uint32_t, std::uint8_t* rgba) { std::memset(rgba, 200, 4 * std::size_t{width}); };
    };
    auto wide = test::png_bytes(kLargestSide + 1, 1, solid(kLargestSide + 1));
    auto good = test::png_bytes(8, 8, solid(8));
    ASSERT_TRUE(wide && good);
    const std::vector<std::uint8_t> cut(good->begin(), good->begin() + static_cast<long>(good->size() / 2));
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"not a PNG", std::vector<std::uint8_t>(100, 'x')},
        {"cut short", cut},
        {"wider than any icon source", *wide},
    };
    for (const auto& c : cases) EXPECT_EQ(reduce(c.bytes, 64), std::nullopt) << c.name;
    EXPECT_TRUE(reduce(*good, 64));
}

// An image over the budget is refused from its header, before any row is decoded: a 510 KB
// 1-bit PNG of 65536 × 65536 once held a drawing thread for 19 s of processor time.
TEST(ReadPngReduced, AnImageOverTheBudgetIsRefusedFromItsHeader) {
    const struct {
        const char* name;
        std::uint32_t width, height;
        PngLayout layout;
        DecodeBudget budget;
        std::variant<ReducedImage, DecodeFailure> expected;  // an image: read
    } cases[] = {
        {"1-bit, 65536 × 65536", 65536, 65536, {PngColour::Gray, 1}, {}, DecodeFailure::OverBudget},
        {"at the budget's pixels", 4096, 16, {PngColour::Gray, 1}, {.pixels = 4096 * 16}, ReducedImage{}},
        {"one row over", 4096, 17, {PngColour::Gray, 1}, {.pixels = 4096 * 16}, DecodeFailure::OverBudget},
        {"rows over the budget's memory", 4096, 16, {PngColour::Rgba, 16}, {.bytes = 64 << 10},
         DecodeFailure::OverBudget},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto png = test::png_solid(c.width, c.height, {255, 255, 255, 255}, c.layout);
        ASSERT_TRUE(png);
        test::PngInMemory memory(*png);
        auto reduced = read_png_reduced(memory.source(), 128, c.budget);
        if (std::holds_alternative<ReducedImage>(c.expected)) {
            ASSERT_TRUE(std::holds_alternative<ReducedImage>(reduced));
            EXPECT_EQ(std::get<ReducedImage>(reduced).rgba[0], 255);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<DecodeFailure>(reduced));
        EXPECT_EQ(std::get<DecodeFailure>(reduced), std::get<DecodeFailure>(c.expected));
        // The header and the start of the data, never the rows.
        EXPECT_LT(memory.bytes_read(), 1024u) << "of " << png->size();
    }
}

// Out of processor time, reading stops between rows and says so: that says nothing about
// the image.
TEST(ReadPngReduced, ReadingStopsWhenItsTimeRunsOut) {
    auto png = test::png_solid(512, 512, {0, 0, 255, 255});
    ASSERT_TRUE(png);
    test::PngInMemory memory(*png);
    auto reduced = read_png_reduced(memory.source(), 64, DecodeBudget::with_cpu(std::chrono::nanoseconds(0)));
    ASSERT_TRUE(std::holds_alternative<DecodeFailure>(reduced));
    EXPECT_EQ(std::get<DecodeFailure>(reduced), DecodeFailure::OutOfTime);
    test::PngInMemory again(*png);
    EXPECT_TRUE(std::holds_alternative<ReducedImage>(
        read_png_reduced(again.source(), 64, DecodeBudget::with_cpu(std::chrono::seconds(60)))));
}

}  // namespace
}  // namespace mirovane::imaging
