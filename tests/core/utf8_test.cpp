/*
 * Table-driven checks of the UTF-8 validator, decoder and repair. Each case states whether the
 * bytes are valid and which code points decode_utf8 yields, with U+FFFD in place of each rejected
 * byte, as in the overlong, surrogate and above-range cases where every byte becomes one
 * replacement.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

namespace mirovane {
namespace {

TEST(Utf8, SequencesAndReplacement) {
    struct Case {
        const char* name;
        std::string_view text;
        bool valid;
        std::vector<char32_t> code_points;
    };
    // Each case runs in sequence, and SCOPED_TRACE names it in any failure.
    const Case cases[] = {
        {"ascii and nul", std::string_view("a\0b", 3), true, {U'a', 0, U'b'}},
        {"two to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, {0xE9, 0x20AC, 0x1F600}},
        {"truncated", "a\xC3", false, {U'a', 0xFFFD}},
        {"overlong", "\xC0\xAF", false, {0xFFFD, 0xFFFD}},
        {"overlong three", "\xE0\x80\xAF", false, {0xFFFD, 0xFFFD, 0xFFFD}},
        {"surrogate", "\xED\xA0\x80", false, {0xFFFD, 0xFFFD, 0xFFFD}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        {"lone continuation", "\x80z", false, {0xFFFD, U'z'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_utf8(c.text), c.valid);
        EXPECT_EQ(decode_utf8(c.text), c.code_points);
        // For every case the repaired text must pass validation; valid input must also come back
        // unchanged.
        EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.text)));
        if (c.valid) {
            EXPECT_EQ(to_valid_utf8(c.text), c.text);
        }
    }
}

}  // namespace
}  // namespace mirovane
