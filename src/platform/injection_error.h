/*
 * Describes an input failure as a kind plus text. describe formats it for the error line, escaping
 * the text so that it stays on one line inside its quotes. A success is an empty InjectOutcome,
 * and the constants are shared failure texts.
 */
#pragma once
// What a failed input step reports. The error line shows the kind followed by the text in
// double quotes: `Simulate("couldn't move the cursor")`.
#include <cstdio>
#include <optional>
#include <string>

namespace mirovane {

struct InjectionError {
    enum class Kind { Mapping, Simulate, InvalidInput };
    Kind kind;
    std::string text;

    std::string describe() const {
        // Any kind other than Mapping or InvalidInput prints as Simulate.
        std::string out = kind == Kind::Mapping ? "Mapping" : kind == Kind::InvalidInput ? "InvalidInput" : "Simulate";
        out += "(\"";
        // Reading bytes as unsigned char keeps bytes of 0x80 and above out of the control-byte
        // test, so UTF-8 sequences pass through unchanged.
        for (unsigned char c : text) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (c < 0x20 || c == 0x7F) {
                        char buf[12];
                        std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                        out += buf;
                    } else {
                        out += static_cast<char>(c);
                    }
            }
        }
        out += "\")";
        return out;
    }
    bool operator==(const InjectionError&) const = default;
};

// nullopt is success.
using InjectOutcome = std::optional<InjectionError>;

inline constexpr const char* kCursorReadFailed = "couldn't read the cursor position";
inline constexpr const char* kCursorMoveFailed = "couldn't move the cursor";
inline constexpr const char* kEventsBlocked =
    "not all input events were sent. they may have been blocked by UIPI";
inline constexpr const char* kTextHasNull = "the text contained a null byte";
inline constexpr const char* kNoKeyForChar = "key state could not be converted to u32";
inline constexpr const char* kScanCodeTooBig = "scan code did not fit into u16";
inline constexpr const char* kNoScanCode =
    "Could not translate the character to the corresponding virtual-key code and shift state "
    "for the current keyboard";

}  // namespace mirovane
