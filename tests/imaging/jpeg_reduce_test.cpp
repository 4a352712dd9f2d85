// JPEGs read down to icon size within a budget fixed from their header.
#include <gtest/gtest.h>

#include <cstdlib>

#include "imaging/jpeg_reduce.h"
#include "support/jpeg_writer.h"
#include "support/png_writer.h"

namespace mirovane::imaging {
namespace {

using test::JpegLayout;

struct Read {
    Reduced reduced;
    std::size_t bytes_read;
};

Read reduce(const std::vector<std::uint8_t>& jpeg, int most, const DecodeBudget& budget = {}) {
    test::PngInMemory memory(jpeg);
    Reduced reduced = read_jpeg_reduced(memory.source(), most, budget);
    return {std::move(reduced), memory.bytes_read()};
}

// Every pixel within 2 of `rgb`, opaque.
::testing::AssertionResult all_near(const ReducedImage& image, std::array<int, 3> rgb) {
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        for (int c = 0; c < 3; ++c)
            if (std::abs(image.rgba[i + c] - rgb[c]) > 2)
                return ::testing::AssertionFailure() << "pixel " << i / 4 << " channel " << c << " is "
                                                     << int(image.rgba[i + c]);
        if (image.rgba[i + 3] != 255) return ::testing::AssertionFailure() << "pixel " << i / 4 << " not opaque";
    }
    return ::testing::AssertionSuccess();
}

TEST(ReadJpegReduced, EveryLayoutReadsDownToItsColour) {
    const struct {
        const char* name;
        std::uint32_t width, height;
        JpegLayout layout;
        int most;
        int out_width, out_height, factor;
    } cases[] = {
        {"4:2:0, read whole", 40, 24, {}, 64, 40, 24, 1},
        {"4:2:0, at an eighth", 1024, 512, {}, 128, 128, 64, 8},
        {"4:2:0, a quarter then halved", 1000, 600, {}, 128, 125, 75, 8},
        {"4:2:0, an eighth then halved", 2000, 1000, {}, 128, 125, 63, 16},
        {"4:4:4, a half then halved", 500, 500, {.luma_sampling = 1}, 128, 125, 125, 4},
        {"progressive 4:2:0, a quarter then halved", 300, 200, {.progressive = true}, 64, 38, 25, 8},
        {"scan per component", 64, 64, {.luma_sampling = 1, .scan_per_component = true}, 64, 64, 64, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = reduce(test::jpeg_solid(c.width, c.height, {200, 40, 90}, c.layout), c.most);
        ASSERT_TRUE(std::holds_alternative<ReducedImage>(read.reduced));
        const auto& image = std::get<ReducedImage>(read.reduced);
        EXPECT_EQ(image.width, c.out_width);
        EXPECT_EQ(image.height, c.out_height);
        EXPECT_EQ(image.factor, c.factor);
        EXPECT_TRUE(all_near(image, {200, 40, 90}));
    }
    auto gray = reduce(test::jpeg_solid(16, 16, {77, 77, 77}, {.gray = true}), 64);
    ASSERT_TRUE(std::holds_alternative<ReducedImage>(gray.reduced));
    EXPECT_TRUE(all_near(std::get<ReducedImage>(gray.reduced), {77, 77, 77}));
    // Inverted CMYK: each of C, M and Y times K.
    auto cmyk = reduce(test::jpeg_solid(48, 48, {200, 40, 90}, {.cmyk = true}), 64);
    ASSERT_TRUE(std::holds_alternative<ReducedImage>(cmyk.reduced));
    EXPECT_TRUE(all_near(std::get<ReducedImage>(cmyk.reduced), {120, 24, 54}));
}

// What the budget refuses it refuses from the header, before any block is decoded (a file
// of too many scans, once it passes the limit). A progressive JPEG of 16000 × 16000 in
// 500 KB is held whole as coefficients, 2 bytes per pixel: 512 MB, which its decoder once
// took.
TEST(ReadJpegReduced, AnImageOverTheBudgetIsRefusedFromItsHeader) {
    const struct {
        const char* name;
        std::uint32_t side;
        JpegLayout layout;
        std::optional<DecodeFailure> expected;  // nothing: read
    } cases[] = {
        {"progressive gray, 16000", 16000, {.progressive = true, .gray = true}, DecodeFailure::OverBudget},
        {"progressive 4:2:0, 4000", 4000, {.progressive = true}, DecodeFailure::OverBudget},
        {"progressive 4:2:0, 3000", 3000, {.progressive = true}, std::nullopt},
        {"scan per component, 4000", 4000, {.luma_sampling = 1, .scan_per_component = true},
         DecodeFailure::OverBudget},
        {"sequential gray, 8192: at an eighth, row by row", 8192, {.gray = true}, std::nullopt},
        {"sequential gray, 8193: over the pixels", 8193, {.gray = true}, DecodeFailure::OverBudget},
        {"progressive, 64 scans", 64, {.progressive = true, .scans = 64}, std::nullopt},
        {"progressive, 65 scans: each a pass over the image", 64, {.progressive = true, .scans = 65},
         DecodeFailure::OverBudget},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto jpeg = test::jpeg_solid(c.side, c.side, {10, 10, 10}, c.layout);
        auto read = reduce(jpeg, 128);
        if (!c.expected) {
            EXPECT_TRUE(std::holds_alternative<ReducedImage>(read.reduced));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<DecodeFailure>(read.reduced));
        EXPECT_EQ(std::get<DecodeFailure>(read.reduced), *c.expected);
        EXPECT_LT(read.bytes_read, 32u << 10) << "of " << jpeg.size();
    }
}

TEST(ReadJpegReduced, ReadingStopsWhenItsTimeRunsOut) {
    const auto jpeg = test::jpeg_solid(2000, 2000, {1, 2, 3}, {.progressive = true});
    auto read = reduce(jpeg, 64, DecodeBudget::with_cpu(std::chrono::nanoseconds(0)));
    ASSERT_TRUE(std::holds_alternative<DecodeFailure>(read.reduced));
    EXPECT_EQ(std::get<DecodeFailure>(read.reduced), DecodeFailure::OutOfTime);
    EXPECT_TRUE(std::holds_alternative<ReducedImage>(
        reduce(jpeg, 64, DecodeBudget::with_cpu(std::chrono::seconds(60))).reduced));
}

TEST(ReadJpegReduced, WhatIsNotAReadableJpegIsUnreadable) {
    const auto good = test::jpeg_solid(64, 64, {1, 2, 3});
    const std::vector<std::uint8_t> header_only(good.begin(), good.begin() + 100);
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"not a JPEG", std::vector<std::uint8_t>(100, 'x')},
        {"cut short in its header", header_only},
    };
    for (const auto& c : cases) {
        auto read = reduce(c.bytes, 64);
        ASSERT_TRUE(std::holds_alternative<DecodeFailure>(read.reduced)) << c.name;
        EXPECT_EQ(std::get<DecodeFailure>(read.reduced), DecodeFailure::Unreadable) << c.name;
    }
}

}  // namespace
}  // namespace mirovane::imaging
