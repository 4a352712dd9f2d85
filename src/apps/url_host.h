#pragma once
// Host parsing and serialisation of the WHATWG URL Standard for special schemes such as
// https: domains through UTS #46 (ICU), IPv4 in every form the standard accepts, and
// bracketed IPv6. The result is the host as a browser would serialise it.
#include <optional>
#include <string>
#include <string_view>

namespace mirovane::apps {

// `input` is the host text of a URL, still percent-encoded; nothing when it is no valid
// host (which makes the whole URL invalid).
std::optional<std::string> parse_special_host(std::string_view input);

}  // namespace mirovane::apps
