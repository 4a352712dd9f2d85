/*
 * Parses the host of a special-scheme URL into its serialised form. Bracketed input goes to the
 * IPv6 parser and serialiser. Anything else is percent-decoded, made valid UTF-8, mapped to ASCII
 * through ICU's UTS #46, and checked for forbidden characters. When its last label looks numeric,
 * it is reparsed as IPv4 and printed as a dotted quad. Each helper signals rejection with an empty
 * optional, and that rejects the whole host.
 */
#include "apps/url_host.h"

#include <unicode/bytestream.h>
#include <unicode/idna.h>
#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/utf8.h"

namespace mirovane::apps {

namespace {

// Setting bit 0x20 folds the case, so 'A' and 'a' both pass. hex_value relies on is_hex having
// held.
bool is_hex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Only a percent sign followed by two hex digits is decoded. "%4" or "%zz" are copied as
        // they stand.
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// -- IPv6 ----------------------------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    std::optional<int> compress;
    std::size_t p = 0;
    auto c = [&](std::size_t at) -> int { return at < in.size() ? static_cast<unsigned char>(in[at]) : -1; };
    // A leading colon must begin "::". That sets both compress and piece to 1.
    if (c(p) == ':') {
        if (c(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (c(p) != -1) {
        if (piece == 8) return std::nullopt;
        // A colon at the start of a piece is the second of a "::", and only one compression is
        // allowed.
        if (c(p) == ':') {
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && c(p) != -1 && is_hex(static_cast<char>(c(p)))) {
            value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(c(p))));
            ++p;
            ++length;
        }
        // A dot after hex digits starts an embedded IPv4 tail. The digits are reread as decimal,
        // and two pieces must still be free.
        if (c(p) == '.') {
            if (length == 0) return std::nullopt;
            p -= static_cast<std::size_t>(length);
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (c(p) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (c(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (c(p) < '0' || c(p) > '9') return std::nullopt;
                while (c(p) >= '0' && c(p) <= '9') {
                    const int number = c(p) - '0';
                    // Leading zeros are rejected: a number that starts with 0 may not take another
                    // digit.
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (c(p) == ':') {
            ++p;
            // A single colon after the last piece is invalid.
            if (c(p) == -1) return std::nullopt;
        } else if (c(p) != -1) {
            return std::nullopt;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        int swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces becomes "::".
    int best_start = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_len) {
            best_start = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    bool ignore0 = false;
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (i == best_start) {
            // The previous piece already wrote its colon, so one more makes "::"; at index 0 both
            // colons are needed. ignore0 then skips the rest of the zero run.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string piece;
        // Digits are built lowest first, which drops leading zeros. A zero piece gets no digits
        // and prints as "0".
        for (unsigned v = address[i]; v; v >>= 4) piece.insert(piece.begin(), kHex[v & 15]);
        out += piece.empty() ? "0" : piece;
        if (i != 7) out += ':';
    }
    return out + "]";
}

// -- IPv4 ----------------------------------------------------------------------------------

// One dotted part in decimal, octal (leading 0) or hexadecimal (0x); values past 2^32
// saturate, which every caller rejects.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    unsigned radix = 10;
    // A lone "0x" leaves no digits and yields 0. A lone "0" stays decimal.
    if (s.size() >= 2 && s[0] == '0' && (s[1] | 0x20) == 'x') {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char ch : s) {
        unsigned digit;
        if (ch >= '0' && ch <= '9') {
            digit = static_cast<unsigned>(ch - '0');
        } else if (radix == 16 && is_hex(ch)) {
            digit = static_cast<unsigned>(hex_value(ch));
        } else {
            return std::nullopt;
        }
        // Digits 8 and 9 fail in octal. The clamp at 2^40 keeps the multiplication from
        // overflowing and still lies above every value the callers accept.
        if (digit >= radix) return std::nullopt;
        value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
    }
    return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto dot = s.find('.');
        // Always at least one part: "a." gives "a" and an empty part, and "" gives one empty part.
        parts.push_back(s.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        s.remove_prefix(dot + 1);
    }
}

bool ends_in_a_number(std::string_view domain) {
    auto parts = split_dots(domain);
    // One trailing dot is ignored, as in "1.2.3.4.". An empty domain is not a number.
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    // A label of decimal digits counts even when it is no valid number, such as "09". parse_ipv4
    // then rejects the host rather than letting it pass as a domain.
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    // The last number fills the bytes the earlier ones leave, so with three numbers it must be
    // below 2^16. For "0x7f.1", 127 goes to the top byte and 1 to the rest, giving 127.0.0.1.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((ipv4 >> shift) & 0xff);
        if (shift) out += '.';
    }
    return out;
}

// -- Domains -------------------------------------------------------------------------------

// UTS #46 ToASCII as the standard asks: nontransitional, joiners and bidi checked,
// hyphen placement and DNS lengths not.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
    UErrorCode status = U_ZERO_ERROR;
    // Created once and shared by every call. If creation fails, the pointer stays null and every
    // call returns nothing.
    static const std::unique_ptr<icu::IDNA> idna(icu::IDNA::createUTS46Instance(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, status));
    if (!idna) return std::nullopt;
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    icu::IDNAInfo info;
    status = U_ZERO_ERROR;
    idna->nameToASCII_UTF8(icu::StringPiece(domain.data(), static_cast<int32_t>(domain.size())), sink, info, status);
    if (U_FAILURE(status)) return std::nullopt;
    // These flags do not count against the host: empty labels, DNS length limits and hyphen
    // placement.
    constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                       UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                       UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if ((info.getErrors() & ~kIgnored) != 0) return std::nullopt;
    // An empty result is no host, even with no error flagged.
    if (out.empty()) return std::nullopt;
    return out;
}

bool forbidden_domain_code_point(unsigned char c) {
    if (c <= 0x20 || c == 0x7f) return true;  // C0 controls, space, DEL
    switch (c) {
        case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@':
        case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::optional<std::string> parse_special_host(std::string_view input) {
    if (input.starts_with('[')) {
        // The size test rejects a lone "[", which both starts and ends with a bracket.
        if (!input.ends_with(']') || input.size() < 2) return std::nullopt;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        return serialize_ipv6(*address);
    }
    // Decoding first means percent-encoded characters are mapped and checked like literal ones.
    const std::string domain = to_valid_utf8(percent_decode(input));
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return std::nullopt;
    // The check runs on the ToASCII output, since that is the text that becomes the host.
    for (unsigned char c : *ascii)
        if (forbidden_domain_code_point(c)) return std::nullopt;
    if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

}  // namespace mirovane::apps
