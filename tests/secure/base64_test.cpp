/*
 * Checks the standard and URL-safe base64 codecs. Standard encodings round-trip through
 * b64_decode, and both decoders refuse any text other than exactly what the encoder would produce,
 * returning no value instead of bytes.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

namespace mirovane {
namespace {

// Copies the characters of `s` into a byte vector so that decoded output can be compared with it.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, EncodesRfc4648Vectors) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (auto [plain, text] : cases) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(b64_encode(plain), text);
        EXPECT_EQ(b64_decode(text), bytes(plain));
    }
}

TEST(Base64, DecodesOnlyTheCanonicalText) {
    // 32 bytes are ten 3-byte groups plus 2 bytes left over, so the text is 11 × 4 = 44 characters
    // and ends in one '='.
    std::vector<std::uint8_t> key(32, 0xfb);
    const std::string good = b64_encode(key);
    ASSERT_EQ(good.size(), 44u);
    ASSERT_EQ(good.back(), '=');
    const struct { const char* name; std::string text; } bad[] = {
        {"no padding", good.substr(0, 43)},
        {"line break inside", good.substr(0, 20) + "\n" + good.substr(20)},
        {"trailing newline", good + "\n"},
        {"url-safe alphabet", std::string("-_") + good.substr(2)},
        {"nonzero spare bits", "Zh=="},
        {"nonzero spare bits, one pad", "Zm9="},
        {"too much padding", "Zg==="},
        {"padding only", "===="},
        {"padding in the middle", "Zg==Zg=="},
        {"one pad where two are due", "Zg=A"},
        {"length not a multiple of four", "Zm9vY"},
        {"space", "Zm9v Zg=="},
    };
    // Each bad text must give no value at all, not a partial decode.
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(b64_decode(c.text).has_value());
    }
    EXPECT_EQ(b64_decode(good), key);
    EXPECT_EQ(b64_decode(""), std::vector<std::uint8_t>{});
}

TEST(Base64, UrlSafeIsUnpaddedAndStrict) {
    const std::vector<std::uint8_t> b = {0xfb, 0xff, 0xfe, 0x01};
    // Four bytes make one full group plus one byte, giving 4 + 2 characters with no padding added.
    EXPECT_EQ(b64url_encode(b), "-__-AQ");
    EXPECT_EQ(b64url_decode("-__-AQ"), b);
    EXPECT_FALSE(b64url_decode("-__-AQ==").has_value());
    EXPECT_FALSE(b64url_decode("-__-AR").has_value());  // spare bits set
    EXPECT_FALSE(b64url_decode("+//+AQ").has_value());  // standard alphabet
    // Five characters cannot come from any number of bytes, so the length alone is enough to
    // refuse it.
    EXPECT_FALSE(b64url_decode("-__-A").has_value());
}

}  // namespace
}  // namespace mirovane
