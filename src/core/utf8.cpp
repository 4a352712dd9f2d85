/*
 * Checks, repairs, decodes and shortens UTF-8 text; validation, repair and decoding all step
 * through the text with utf8_sequence, so they agree on which bytes are invalid, while first_chars
 * only looks at whether a byte is a continuation byte.
 */
#include "core/utf8.h"

namespace mirovane {

std::size_t utf8_sequence(std::string_view s, std::size_t i, char32_t* cp) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    std::size_t len;
    // E0 and F0 raise lo to reject overlong forms, ED lowers hi to reject surrogates, F4 lowers hi
    // to stay at or below U+10FFFF; C0, C1 and F5 upward return 0.
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 < 0x80) len = 1;
    else if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
    else if (b0 == 0xE0) len = 3, lo = 0xA0;
    else if (b0 >= 0xE1 && b0 <= 0xEC) len = 3;
    else if (b0 == 0xED) len = 3, hi = 0x9F;
    else if (b0 >= 0xEE && b0 <= 0xEF) len = 3;
    else if (b0 == 0xF0) len = 4, lo = 0x90;
    else if (b0 >= 0xF1 && b0 <= 0xF3) len = 4;
    else if (b0 == 0xF4) len = 4, hi = 0x8F;
    else return 0;
    // A sequence cut off by the end of s is invalid.
    if (i + len > s.size()) return 0;
    // Keeps the lead byte's payload bits, e.g. E2 82 AC: 0x2, then 0x82, then 0x82 << 6 | 0x2C =
    // 0x20AC.
    char32_t value = len == 1 ? b0 : b0 & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) {
        unsigned char b = byte(i + k);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
        value = (value << 6) | (b & 0x3F);
    }
    if (cp) *cp = value;
    return len;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = utf8_sequence(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = utf8_sequence(text, i);
        if (n == 0) {
            // Each rejected byte gets its own U+FFFD, so a truncated E2 82 yields two.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::vector<char32_t> decode_utf8(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0xFFFD;
        std::size_t n = utf8_sequence(text, i, &cp);
        out.push_back(n ? cp : 0xFFFD);
        i += n ? n : 1;
    }
    return out;
}

std::string first_chars(std::string_view text, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) == 0x80) continue;  // continuation byte of the current character
        // Stops at the lead byte of character max_chars + 1, so the continuation bytes of the last
        // kept character stay.
        if (chars == max_chars) return std::string(text.substr(0, i));
        ++chars;
    }
    return std::string(text);
}

}  // namespace mirovane
