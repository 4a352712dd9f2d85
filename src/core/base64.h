#pragma once
// Base64 (RFC 4648). The phone protocol uses the standard alphabet with padding and
// decodes strictly, so every byte string has exactly one accepted text: length a multiple
// of four, exactly the padding encoding would give, no whitespace, unused bits zero.
// QR payloads and app ids use the URL-safe alphabet without padding, decoded just as
// strictly (no padding, unused bits zero).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirovane {

std::string b64_encode(std::span<const std::uint8_t> bytes);
std::string b64_encode(std::string_view bytes);
// Nothing when the text is not the canonical standard encoding of some bytes; "" gives
// no bytes.
std::optional<std::vector<std::uint8_t>> b64_decode(std::string_view text);

std::string b64url_encode(std::span<const std::uint8_t> bytes);
std::string b64url_encode(std::string_view bytes);
std::optional<std::vector<std::uint8_t>> b64url_decode(std::string_view text);

}  // namespace mirovane
