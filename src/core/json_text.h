#pragma once
// What the JSON parser lets through that JSON text never holds: it skips a byte-order mark
// silently and takes a NUL byte for the end of its input, accepting whatever follows. Every
// strict reader checks this first.
#include <optional>
#include <string_view>

namespace mirovane {

// The reason the text is refused before parsing, or nothing.
inline std::optional<std::string_view> json_text_problem(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) return "byte-order mark at the start";
    if (text.find('\0') != std::string_view::npos) return "NUL byte in the text";
    return std::nullopt;
}

}  // namespace mirovane
