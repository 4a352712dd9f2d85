// What the tray icon shows, and the pair-request notification's texts and delivery.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "platform/fake/fake_notifier.h"
#include "support/read_file.h"
#include "tray/pair_notification.h"
#include "tray/tray_spec.h"

namespace mirovane {
namespace {

// The menu keeps its order: "pair" first, then "quit".
TEST(TraySpec, IdTextsAndMenuInOrder) {
    auto spec = tray_spec();
    ASSERT_TRUE(spec) << spec.error();
    EXPECT_EQ(spec->id, "tray");
    EXPECT_EQ(spec->title, "Mirovane");
    EXPECT_EQ(spec->tooltip, "Mirovane");
    ASSERT_EQ(spec->menu.size(), 2u);
    EXPECT_EQ(spec->menu[0].id, "pair");
    EXPECT_EQ(spec->menu[0].text, "Pair a phone\xE2\x80\xA6");  // U+2026, one character
    EXPECT_EQ(spec->menu[1].id, "quit");
    EXPECT_EQ(spec->menu[1].text, "Quit Mirovane");
}

// A 3-pixel margin with no alpha surrounds a 26 x 26 inner area, from 3 to 28, that holds a dark
// glyph.
TEST(TraySpec, IconIsAnAccentSquareWithATransparentMarginAndADarkGlyph) {
    const RgbaImage icon = tray_spec().expect("tray spec").icon;
    ASSERT_EQ(icon.width, 32u);
    ASSERT_EQ(icon.height, 32u);
    // Row-major RGBA with four bytes per pixel. For example, (3, 16) starts at byte (16 * 32 + 3)
    // * 4 = 2060.
    auto pixel = [&](int x, int y) {
        const std::uint8_t* p = &icon.rgba[(std::size_t(y) * 32 + x) * 4];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    int opaque_outside = 0, dark = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const auto p = pixel(x, y);
            // The pixels outside 3..28 on either axis.
            const bool margin = x < 3 || y < 3 || x >= 29 || y >= 29;
            if (margin && p[3] != 0) ++opaque_outside;
            // A glyph pixel is fully opaque with R + G + B below 120.
            if (!margin && p[3] == 255 && p[0] + p[1] + p[2] < 120) ++dark;
        }
    EXPECT_EQ(opaque_outside, 0);
    EXPECT_GT(dark, 20);
    // The square's flat parts are the accent colour, edge to edge of the 26 x 26 area.
    for (auto [x, y] : {std::pair{3, 16}, {28, 16}, {16, 3}, {16, 28}, {6, 6}})
        EXPECT_EQ(pixel(x, y), (std::array<int, 4>{0xC6, 0xF4, 0x32, 255})) << x << "," << y;
}

// The bytes overload decodes the given image instead of the built-in one. Bytes that are not a PNG
// fail at decoding, and a PNG of the wrong size fails with its size.
TEST(TraySpec, AnImageThatIsNotA32PixelPngFailsTheBuild) {
    const std::vector<std::uint8_t> not_png = {'G', 'I', 'F', '8', '9', 'a'};
    // Must not be empty, so the test below fails on the size and not on a missing file.
    const auto big = test::read_bytes(std::string(MIROVANE_SOURCE_DIR) + "/icons/128x128.png");
    ASSERT_FALSE(big.empty());
    auto broken = tray_spec(not_png);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("the tray icon cannot be decoded: ")) << broken.error();
    auto wrong = tray_spec(big);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "the tray icon is 128 x 128 pixels, not 32 x 32");
}

// The name is used verbatim: an empty one leaves a leading space, 60 characters are kept whole,
// and UTF-8 and markup pass through unescaped.
TEST(PairNotification, TitleCarriesTheNameAsGiven) {
    const std::string sixty(60, 'A');
    struct Case { std::string name, title; } cases[] = {
        {"Pixel 8", "Pixel 8 wants to pair"},
        {"", " wants to pair"},
        {sixty, sixty + " wants to pair"},
        {"Zo\xC3\xAB\xE2\x80\x99s \xF0\x9F\x93\xB1", "Zo\xC3\xAB\xE2\x80\x99s \xF0\x9F\x93\xB1 wants to pair"},
        {"<b>&amp;</b>", "<b>&amp;</b> wants to pair"},
    };
    for (const auto& c : cases) EXPECT_EQ(pair_request_title(c.name), c.title);
}

TEST(PairNotification, ShownOffTheCallersThreadAndFailuresChangeNothing) {
    auto notifier = std::make_shared<FakeNotifier>();
    notifier->hold();
    // Every show fails, yet the second notification is still delivered after the first one fails.
    notifier->fail_with("notifications are switched off");
    {
        // Leaves this scope before wait_for runs, and both notifications still reach the fake
        // afterwards.
        PairNotifications notifications(notifier);
        // The service does not answer: the callers still go on at once.
        notifications.notify("Pixel 8");
        notifications.notify("Galaxy");
        // Nothing has been shown while the fake is held, so both notify calls returned without
        // waiting.
        EXPECT_TRUE(notifier->shown().empty());
        notifier->release();
    }
    const std::string body = "Open Mirovane in the system tray to allow or deny.";
    // Each on its own: in whatever order they reach the service.
    auto shown = notifier->wait_for(2);
    // Sorted, since the order of delivery is not fixed.
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<FakeNotifier::Shown>{{"Galaxy wants to pair", body}, {"Pixel 8 wants to pair", body}}));
}

}  // namespace
}  // namespace mirovane
