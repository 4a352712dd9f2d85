#pragma once
// UTF-8 checks shared by everything that takes text from outside (phones, the system,
// child processes). Overlong forms, surrogates and values above U+10FFFF are invalid.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mirovane {

// Length (1 to 4) of the well-formed sequence at s[i], or 0; its code point goes to *cp.
std::size_t utf8_sequence(std::string_view s, std::size_t i, char32_t* cp = nullptr);

bool is_valid_utf8(std::string_view text);

// Valid text passes unchanged; every byte that does not start a valid sequence becomes
// U+FFFD.
std::string to_valid_utf8(std::string_view text);

// The first `max_chars` characters (UTF-8 code points) of `text`; invalid bytes count as
// one character each.
std::string first_chars(std::string_view text, std::size_t max_chars);

// The code points of `text`, with the same replacement rule.
std::vector<char32_t> decode_utf8(std::string_view text);

}  // namespace mirovane
