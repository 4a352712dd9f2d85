// Turning a drawn icon into the PNG phones receive.
#include <gtest/gtest.h>

#include "apps/icon_png.h"
#include "config/png_image.h"
#include "core/base64.h"

namespace mirovane::apps {
namespace {

using Pixels = std::vector<std::uint8_t>;

TEST(BgraToStraightRgba, SwapsAndUndoesPremultipliedAlpha) {
    // The expected values swap red and blue and divide each colour by alpha, rounding: 30*255/128
    // is about 59.8, giving 60. With alpha 1 the quotient passes 255 and clamps. A buffer whose
    // alpha is zero everywhere is read as opaque instead.
    const struct {
        const char* name;
        Pixels in, out;
    } cases[] = {
        {"half alpha", {10, 20, 30, 128}, {60, 40, 20, 128}},
        {"alpha 1 saturates", {200, 200, 200, 1}, {255, 255, 255, 1}},
        {"alpha 50", {50, 50, 50, 50}, {255, 255, 255, 50}},
        {"opaque and clear keep their colours", {1, 2, 3, 255, 4, 5, 6, 0}, {3, 2, 1, 255, 6, 5, 4, 0}},
        {"no alpha anywhere: opaque", {1, 2, 3, 0, 4, 5, 6, 0}, {3, 2, 1, 255, 6, 5, 4, 255}},
    };
    for (auto c : cases) {
        // Converts in place. c is a copy, so each case starts from its own table values.
        bgra_to_straight_rgba(c.in);
        EXPECT_EQ(c.in, c.out) << c.name;
    }
}

TEST(IconPngBase64, DecodesToTheBitmapsSizeAndPixels) {
    IconBitmap bitmap{3, 2, {}};
    for (int i = 0; i < 6; ++i) {
        const auto v = static_cast<std::uint8_t>(i * 40);
        bitmap.bgra.insert(bitmap.bgra.end(), {v, static_cast<std::uint8_t>(v + 1), static_cast<std::uint8_t>(v + 2), 255});
    }
    auto text = icon_png_base64(bitmap);
    ASSERT_TRUE(text);
    auto bytes = b64_decode(*text);
    ASSERT_TRUE(bytes);
    // Offsets 24 and 25 are the bit depth and colour type in the PNG header chunk, after the
    // 8-byte signature and the chunk's length, type, width and height.
    ASSERT_GT(bytes->size(), 26u);
    EXPECT_EQ((*bytes)[25], 6);  // colour type RGBA
    EXPECT_EQ((*bytes)[24], 8);  // bit depth
    auto image = decode_png_rgba(*bytes);
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_EQ(image->width, 3u);
    EXPECT_EQ(image->height, 2u);
    // Pixel 1 was written with v = 40 as B 40, G 41, R 42, so straight RGBA bytes 4 to 7 read 42,
    // 41, 40, 255.
    EXPECT_EQ((Pixels{image->rgba.begin() + 4, image->rgba.begin() + 8}), (Pixels{42, 41, 40, 255}));
}

TEST(IconPngBase64, AnEmptyOrInconsistentBitmapGivesNothing) {
    EXPECT_EQ(icon_png_base64({0, 4, {}}), std::nullopt);
    EXPECT_EQ(icon_png_base64({4, 0, {}}), std::nullopt);
    // A 2 by 2 bitmap needs 16 bytes, so 15 is refused, as are a zero width or height.
    EXPECT_EQ(icon_png_base64({2, 2, Pixels(15, 0)}), std::nullopt);
}

}  // namespace
}  // namespace mirovane::apps
