/*
 * Encodes Base64 in the standard and URL-safe alphabets and decodes both strictly. encode reads
 * three bytes at a time as one 24-bit value and emits four 6-bit symbols, then handles a one- or
 * two-byte tail. Each decoder builds its 256-entry reverse table once. Only the standard form
 * strips padding. decode_symbols then gathers 6 bits per symbol and emits a byte whenever it holds
 * 8.
 */
#include "core/base64.h"

#include <array>

namespace mirovane {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::span<const std::uint8_t> in, std::string_view alphabet, bool pad) {
    std::string out;
    // Reserves the padded length: 4 bytes give (6 / 3) * 4 = 8.
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        // "Man" (0x4D 0x61 0x6E) gives v = 0x4D616E, whose 6-bit groups 19, 22, 5, 46 become
        // "TWFu".
        std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    std::size_t rest = in.size() - i;
    // A lone byte 0x4D gives the groups 19 and 16, so "TQ" is written, plus "==" when padding.
    if (rest == 1) {
        std::uint32_t v = std::uint32_t{in[i]} << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

std::array<int, 256> reverse_table(std::string_view alphabet) {
    std::array<int, 256> t{};
    // -1 marks bytes outside the alphabet, '=' among them, so decode_symbols rejects any '=' left
    // in its text.
    t.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return t;
}

// `text` holds only data symbols here (padding already checked and removed).
std::optional<std::vector<std::uint8_t>> decode_symbols(std::string_view text, const std::array<int, 256>& table) {
    // One extra symbol adds only 6 bits, less than a byte. Two extra symbols give one byte and
    // three give two.
    if (text.size() % 4 == 1) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = table[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        // Overflow of acc only drops old high bits; at most bits + 8 low bits are ever read.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
        }
    }
    // Leftover bits carry no data; a nonzero value would give a second text for the same bytes.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::string b64_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kStandard, true); }
std::string b64_encode(std::string_view bytes) { return b64_encode(as_bytes(bytes)); }
std::string b64url_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kUrlSafe, false); }
std::string b64url_encode(std::string_view bytes) { return b64url_encode(as_bytes(bytes)); }

std::optional<std::vector<std::uint8_t>> b64_decode(std::string_view text) {
    static const auto table = reverse_table(kStandard);
    // An empty text passes with no padding, and decode_symbols then returns no bytes.
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=') ++pad;
    // A '=' second to last requires one last. "TQ==" decodes "TQ", while "TQ=A" is refused here.
    // In "T===", the '=' left in "T=" fails the table.
    if (text.size() >= 2 && text[text.size() - 2] == '=') {
        if (pad == 0) return std::nullopt;  // "x=y" style: padding in the middle
        ++pad;
    }
    return decode_symbols(text.substr(0, text.size() - pad), table);
}

std::optional<std::vector<std::uint8_t>> b64url_decode(std::string_view text) {
    static const auto table = reverse_table(kUrlSafe);
    // Any length but one more than a multiple of four is accepted; a '=' fails the table.
    return decode_symbols(text, table);
}

}  // namespace mirovane
