/*
 * Checks the configuration that build_app_config makes from the embedded assets: product identity,
 * main window flags, package metadata and the updater plugin block. It also checks the content
 * security policy, the default icon, the updater key parser, the icon pixel conversion and the PNG
 * decoder. Each test calls the builder or a parser directly on embedded data, so a change to the
 * embedded page, icon or key shows up here. The policy test ties the header value to the single
 * meta tag in index.html, so the two must change together.
 */
#include "config/app_config.h"

#include "config/app_identity.h"
#include "config/minisign_key.h"
#include "config/window_icon.h"

#include <gtest/gtest.h>

namespace mirovane {
namespace {

TEST(AppConfig, IdentityWindowAndPackage) {
    // Each test builds a fresh config from the same embedded table, and the expectations below pin
    // each identity and window field they list, so changing a product string or window flag means
    // changing this test too.
    AppConfig config = build_app_config(embedded_assets());
    EXPECT_EQ(config.product_name, "Mirovane Helper");
    EXPECT_EQ(config.main_binary_name, "mirovane-helper");
    EXPECT_EQ(config.version, "1.0.0");
    EXPECT_EQ(config.identifier, "com.tolvery.mirovane.helper");

    const WindowSpec& w = config.window;
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Mirovane");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.width, 360);
    EXPECT_EQ(w.height, 620);
    EXPECT_FALSE(w.resizable);
    EXPECT_TRUE(w.transparent);
    EXPECT_FALSE(w.visible);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.always_on_top);
    EXPECT_TRUE(w.skip_taskbar);
    EXPECT_TRUE(w.focusable);
    EXPECT_FALSE(w.center);
    EXPECT_EQ(w.theme, Theme::Dark);
    // The start page is among the assets the window loads.
    EXPECT_TRUE(config.assets.get(w.url).has_value());

    EXPECT_EQ(config.package.name, "Mirovane Helper");
    EXPECT_EQ(config.package.short_name, "mirovane-helper");
    // The package version is the parsed form of the version string above, with empty pre-release
    // and build parts.
    EXPECT_EQ(config.package.version, (SemVer{1, 0, 0, "", ""}));
    EXPECT_TRUE(config.package.authors.empty());

    // The updater plugin block must carry the same public key as config.updater and no endpoints
    // entry.
    EXPECT_EQ(config.plugins["updater"]["windows"]["installMode"], "passive");
    EXPECT_EQ(config.plugins["updater"]["pubkey"], config.updater.pubkey);
    EXPECT_FALSE(config.plugins["updater"].contains("endpoints"));
}

// One policy: the header the program sends is the text of the page's own meta tag.
TEST(AppConfig, ThePageCarriesTheContentSecurityPolicyTheProgramSends) {
    const AppConfig config = build_app_config(embedded_assets());
    const auto page = config.assets.get("index.html");
    ASSERT_TRUE(page);
    const std::string html(page->begin(), page->end());
    const std::string tag = "<meta http-equiv=\"Content-Security-Policy\" content=\"";
    const auto at = html.find(tag);
    ASSERT_NE(at, std::string::npos);
    // from is the index just past the tag text, and the substring runs up to the next double
    // quote. For example, a tag found at 100 with text 50 characters long gives from 150, and the
    // policy is everything from 150 to the closing quote.
    const auto from = at + tag.size();
    EXPECT_EQ(html.substr(from, html.find('"', from) - from), config.page.content_security_policy);
    // A second tag would mean the comparison above checked only the first one.
    EXPECT_EQ(html.find(tag, from), std::string::npos) << "a second policy tag";
    EXPECT_NE(config.page.content_security_policy.find("default-src 'none'"), std::string::npos);
}

TEST(AppConfig, DefaultIconIsTheEmbeddedPng) {
    AppConfig config = build_app_config(embedded_assets());
    ASSERT_TRUE(config.default_icon.has_value());
    // The decoded icon is 32 by 32 with four bytes per pixel, so rgba must hold 4096 bytes.
    EXPECT_EQ(config.default_icon->width, 32u);
    EXPECT_EQ(config.default_icon->height, 32u);
    EXPECT_EQ(config.default_icon->rgba.size(), 32u * 32u * 4u);
}

TEST(UpdaterKey, ConfiguredKeyHasTheMinisignShape) {
    std::string_view key = updater_pubkey();
    EXPECT_EQ(key.size(), 152u);
    auto parsed = parse_minisign_pubkey(key);
    // On failure, the parser's error text is printed with the assertion.
    ASSERT_TRUE(parsed.ok()) << parsed.error();
}

TEST(UpdaterKey, RejectsMalformedKeys) {
    const std::string good(updater_pubkey());
    // Each case is a text the parser must refuse; the truncated case keeps all but the last four
    // characters of the configured key, so even a prefix of a good key fails.
    struct Case { const char* name; std::string text; } cases[] = {
        {"not base64", "@@@@"},
        {"one line", "dW50cnVzdGVkIGNvbW1lbnQ6IHg="},  // "untrusted comment: x"
        {"truncated", good.substr(0, 148)},
        // "untrusted comment: x\nRWQ=\n": key line too short
        {"short key line", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldRPQo="},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        // Names the failing case in the output, since the loop body is shared.
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parse_minisign_pubkey(c.text).ok());
    }
}

TEST(WindowIcon, BgraConversionAndMetric) {
    // A zero or negative metric falls back to 32, and a positive one is used as it is.
    EXPECT_EQ(icon_metric_or_default(0), 32);
    EXPECT_EQ(icon_metric_or_default(-4), 32);
    EXPECT_EQ(icon_metric_or_default(48), 48);

    // All alpha zero: the mask decides (mask 0 -> opaque).
    std::vector<std::uint8_t> clear = {1, 2, 3, 0, 4, 5, 6, 0};
    // Blue and red swap in place. With every alpha zero, alpha comes from the mask per pixel: mask
    // 0 gives 255 and mask 1 gives 0, as the second pixel shows.
    icon_rgba_from_bgra(clear, std::vector<std::uint8_t>{0, 1});
    EXPECT_EQ(clear, (std::vector<std::uint8_t>{3, 2, 1, 255, 6, 5, 4, 0}));

    // Any alpha set: the alpha bytes stay and the mask is ignored.
    std::vector<std::uint8_t> alpha = {1, 2, 3, 0, 4, 5, 6, 7};
    // The second pixel has alpha 7, so the first pixel keeps alpha 0 despite mask 0, and only the
    // colour bytes move.
    icon_rgba_from_bgra(alpha, std::vector<std::uint8_t>{0, 0});
    EXPECT_EQ(alpha, (std::vector<std::uint8_t>{3, 2, 1, 0, 6, 5, 4, 7}));
}

TEST(Png, RejectsNonPng) {
    std::vector<std::uint8_t> junk = {'n', 'o', 't', 'p', 'n', 'g'};
    EXPECT_FALSE(decode_png_rgba(junk).ok());
    auto icon = embedded_window_icon_png();
    // The first half of the real icon begins like a PNG yet must still fail, so a cut-off file is
    // refused and not partly decoded.
    EXPECT_FALSE(decode_png_rgba(icon.first(icon.size() / 2)).ok());
}

}  // namespace
}  // namespace mirovane
