#pragma once
// A strict, shallow JSON reading: the top-level value and its direct members, with nested
// values only classified (an array of strings keeps its strings). Built on nlohmann-json's
// SAX parser, which is iterative, so deep input cannot overflow the stack.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirovane {

struct ShallowValue {
    enum class Kind { String, Unsigned, Signed, Float, Bool, Null, Array, Object };
    Kind kind = Kind::Null;
    std::string str;                   // String
    std::uint64_t u = 0;               // Unsigned: a plain digit run
    double number = 0;                 // any number, nearest double
    bool boolean = false;
    bool all_strings = true;           // Array: every element a string
    std::vector<std::string> strings;  // Array of strings
};

struct ShallowDoc {
    bool is_array = false;
    std::vector<std::pair<std::string, ShallowValue>> members;  // object form, in order, duplicates kept
    std::vector<ShallowValue> elements;                          // array form
};

// Nothing when the text is not exactly one RFC 8259 object or array (surrounded only by JSON
// whitespace, no byte-order mark, no NUL byte, valid UTF-8), or nests deeper than `max_depth` (0 = no
// limit; the outer value is level 1).
std::optional<ShallowDoc> read_shallow(std::string_view text, unsigned max_depth);

}  // namespace mirovane
