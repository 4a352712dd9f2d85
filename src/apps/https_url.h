#pragma once
// The check every address a phone wants opened goes through: parsed as an absolute URL by
// the WHATWG URL Standard, accepted only with the scheme https and a non-empty host, and
// handed on in the standard's serialisation, so the browser gets one unambiguous address.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mirovane::apps {

inline constexpr std::size_t kMaxUrlBytes = 2000;

// The serialised URL, or nothing: longer than 2000 bytes, not a valid URL, not https.
std::optional<std::string> parse_https_url(std::string_view input);

}  // namespace mirovane::apps
