// Feeds arbitrary bytes to every reader of what a phone sends: the outer message, the
// sealed command and the pairing hello. None may crash, whatever the bytes, and a text a
// reader accepts must be read to its end: it holds no NUL byte, and after its value only
// JSON whitespace (so dropping the closing bracket, or adding a byte, makes it unreadable).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "core/base64.h"
#include "secure/messages.h"

namespace {

bool plain_ok(std::string_view s) { return mirovane::read_plain(s).has_value(); }
bool command_ok(std::string_view s) { return mirovane::parse_command(mirovane::as_bytes(s)).has_value(); }
bool hello_ok(std::string_view s) { return mirovane::read_phone_hello(mirovane::as_bytes(s)).has_value(); }

// Called for a text that `reads` accepted.
void check_read_to_end(std::string_view text, bool (*reads)(std::string_view)) {
    if (text.find('\0') != std::string_view::npos) std::abort();
    auto end = text.find_last_not_of(" \t\r\n");
    if (end == std::string_view::npos || (text[end] != '}' && text[end] != ']')) std::abort();
    std::string shorter(text.substr(0, end));
    shorter.append(text.substr(end + 1));
    if (reads(shorter)) std::abort();
    if (reads(std::string(text) + "x")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (plain_ok(text)) check_read_to_end(text, plain_ok);
    if (command_ok(text)) check_read_to_end(text, command_ok);
    if (auto hello = mirovane::read_phone_hello(mirovane::as_bytes(text))) {
        check_read_to_end(text, hello_ok);
        (void)mirovane::check_phone_hello(*hello);
    }
    (void)mirovane::b64_decode(text);
    (void)mirovane::b64url_decode(text);
    return 0;
}
