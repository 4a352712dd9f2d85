/*
 * Parses absolute https addresses only, following the WHATWG URL steps. The input is cleaned and
 * the scheme checked. The authority is split into credentials, host and port, and the path's dot
 * segments are resolved. Each part is percent-encoded with its own set and written back in
 * serialised form, with host parsing left to parse_special_host.
 */
#include "apps/https_url.h"

#include <cstdint>
#include <vector>

#include "apps/url_host.h"
#include "core/utf8.h"

namespace mirovane::apps {

namespace {

// Percent-encode sets of the standard, as predicates on one byte. Bytes of multi-byte
// UTF-8 sequences are all above 0x7E and always encoded, so working byte by byte gives the
// same result as encoding each code point's UTF-8.
bool c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7e; }
bool fragment_set(unsigned char c) { return c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`'; }
bool query_set(unsigned char c) { return c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; }
// https is a special scheme, so its query also encodes the apostrophe.
bool special_query_set(unsigned char c) { return query_set(c) || c == '\''; }
bool path_set(unsigned char c) { return query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}'; }
bool userinfo_set(unsigned char c) {
    // The range from '[' to '^' covers '[', '\', ']' and '^'.
    return path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
}

// Each byte in the set becomes '%' and two upper-case hex digits: a space in a path gives "%20",
// and é (C3 A9) gives "%C3%A9". '%' is in no set, so existing escapes pass through unchanged.
template <class Set>
void append_encoded(std::string& out, std::string_view bytes, Set in_set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : bytes) {
        if (in_set(c)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
}

// OR-ing 0x20 folds ASCII capitals onto lower case, for example 'H' (0x48) becomes 'h' (0x68).
// iequals uses the same fold to compare with "https" and "%2e".
bool is_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool ends_authority(char c) { return c == '/' || c == '\\' || c == '?' || c == '#'; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
    return true;
}
// The segment is already encoded, and '.' and '%' are left as they are, so "." and an escaped dot
// in either case ("%2E") both count.
bool single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool double_dot(std::string_view s) {
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Leading and trailing C0 controls and spaces go, every tab and newline anywhere goes.
// Invalid UTF-8 reads as U+FFFD, as a browser decodes it.
std::string preprocess(std::string_view raw) {
    // The input is made valid UTF-8 first, so the trimming below always works on whole characters.
    const std::string valid = to_valid_utf8(raw);
    std::string_view input = valid;
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
    std::string out;
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    return out;
}

// The path from just after the host up to "?", "#" or the end, with dot segments
// resolved; "\" separates segments as "/" does.
std::vector<std::string> parse_path(std::string_view in) {
    std::vector<std::string> path;
    // One leading separator is dropped because the path starts right after the host. For example,
    // "/a/b" gives "a" and "b", and an empty path gives one empty segment, written as "/".
    if (!in.empty() && (in.front() == '/' || in.front() == '\\')) in.remove_prefix(1);
    for (;;) {
        std::size_t end = 0;
        while (end < in.size() && in[end] != '/' && in[end] != '\\') ++end;
        const bool last = end == in.size();
        std::string segment;
        append_encoded(segment, in.substr(0, end), path_set);
        // ".." removes the previous segment but never goes above the root. As the last segment, it
        // leaves an empty one so the result ends in "/": "a/b/.." gives "a" and "", written "/a/".
        if (double_dot(segment)) {
            if (!path.empty()) path.pop_back();
            if (last) path.emplace_back();
        } else if (single_dot(segment)) {
            if (last) path.emplace_back();
        } else {
            path.push_back(std::move(segment));
        }
        if (last) return path;
        in.remove_prefix(end + 1);
    }
}

}  // namespace

std::optional<std::string> parse_https_url(std::string_view raw) {
    // The length limit is checked on the raw bytes, before any cleaning.
    if (raw.size() > kMaxUrlBytes) return std::nullopt;
    const std::string input = preprocess(raw);
    std::string_view rest = input;

    // Scheme: a letter, then letters, digits, "+", "-", "."; only https is accepted.
    if (rest.empty() || !is_alpha(static_cast<unsigned char>(rest.front()))) return std::nullopt;
    std::size_t colon = 0;
    while (colon < rest.size() && rest[colon] != ':') {
        const auto c = static_cast<unsigned char>(rest[colon]);
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        ++colon;
    }
    // A missing colon or any scheme other than https is refused, in any letter case. The output
    // always writes the scheme in lower case.
    if (colon == rest.size() || !iequals(rest.substr(0, colon), "https")) return std::nullopt;
    rest.remove_prefix(colon + 1);

    // Any run of slashes and backslashes leads to the authority.
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    std::size_t authority_end = 0;
    while (authority_end < rest.size() && !ends_authority(rest[authority_end])) ++authority_end;
    std::string_view authority = rest.substr(0, authority_end);
    rest.remove_prefix(authority_end);

    // Credentials: everything before the last "@", split at its first ":".
    std::string username, password;
    // Splitting at the last '@' keeps earlier ones in the credentials: "a@b@host" gives the
    // username "a%40b".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        // An '@' with nothing after it leaves no host, so the address is refused.
        if (authority.empty()) return std::nullopt;
        auto split = userinfo.find(':');
        append_encoded(username, userinfo.substr(0, split), userinfo_set);
        if (split != std::string_view::npos) append_encoded(password, userinfo.substr(split + 1), userinfo_set);
    }

    // Host, then an optional port (":" outside brackets).
    std::size_t host_end = 0;
    bool in_brackets = false;
    // Bracket tracking keeps the colons of an IPv6 literal in the host: "[::1]:8443" splits after
    // "]".
    for (; host_end < authority.size(); ++host_end) {
        const char c = authority[host_end];
        if (c == '[') in_brackets = true;
        if (c == ']') in_brackets = false;
        if (c == ':' && !in_brackets) break;
    }
    std::string_view host_text = authority.substr(0, host_end);
    if (host_text.empty()) return std::nullopt;
    auto host = parse_special_host(host_text);
    if (!host) return std::nullopt;
    std::optional<std::uint32_t> port;
    if (host_end < authority.size()) {
        std::string_view digits = authority.substr(host_end + 1);
        std::uint32_t value = 0;
        for (char c : digits) {
            // The value is checked after each digit, so it never wraps: "65536" fails on its last
            // digit.
            if (!is_digit(static_cast<unsigned char>(c))) return std::nullopt;
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
            if (value > 65535) return std::nullopt;
        }
        // An empty port ("host:") and the default 443 are both left out of the result.
        if (!digits.empty() && value != 443) port = value;
    }

    // Path up to "?" or "#", then query up to "#", then fragment.
    const std::size_t path_end = rest.find_first_of("?#");
    std::vector<std::string> path = parse_path(rest.substr(0, path_end));
    std::optional<std::string> query, fragment;
    if (path_end != std::string_view::npos) {
        rest.remove_prefix(path_end);
        // A match for "?#" means at least that character remains, so front() is valid.
        if (rest.front() == '?') {
            const std::size_t hash = rest.find('#');
            query.emplace();
            // When a '#' follows, hash - 1 is the query's length: "?a=1#x" has its hash at 4 and
            // gives the query "a=1".
            append_encoded(*query, rest.substr(1, hash == std::string_view::npos ? hash : hash - 1), special_query_set);
            rest.remove_prefix(hash == std::string_view::npos ? rest.size() : hash);
        }
        // Whatever remains here starts with '#', which the substring skips.
        if (!rest.empty()) {
            fragment.emplace();
            append_encoded(*fragment, rest.substr(1), fragment_set);
        }
    }

    std::string out = "https://";
    if (!username.empty() || !password.empty()) {
        out += username;
        if (!password.empty()) out += ':' + password;
        out += '@';
    }
    out += *host;
    if (port) out += ':' + std::to_string(*port);
    // Each segment brings its own "/", and parse_path always returns at least one segment, so the
    // path is at least "/".
    for (const auto& segment : path) out += '/' + segment;
    if (query) out += '?' + *query;
    if (fragment) out += '#' + *fragment;
    return out;
}

}  // namespace mirovane::apps
