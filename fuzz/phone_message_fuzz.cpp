// Feeds arbitrary bytes to every reader of what a phone sends: the outer message, the
// sealed command and the pairing hello. None may crash, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/base64.h"
#include "secure/messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::span<const std::uint8_t> bytes(data, size);
    (void)mirovane::read_plain(text);
    (void)mirovane::parse_command(bytes);
    if (auto hello = mirovane::read_phone_hello(bytes)) (void)mirovane::check_phone_hello(*hello);
    (void)mirovane::b64_decode(text);
    (void)mirovane::b64url_decode(text);
    return 0;
}
