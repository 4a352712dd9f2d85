#include "config/semver.h"

#include <charconv>
#include <vector>

namespace mirovane {
namespace {

bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_ident_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

bool valid_identifiers(std::string_view s, bool numeric_rule) {
    for (std::string_view id : split_dots(s)) {
        if (id.empty()) return false;
        for (char c : id)
            if (!is_ident_char(c)) return false;
        if (numeric_rule && is_digits(id) && id.size() > 1 && id[0] == '0') return false;
    }
    return true;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    std::string_view core = text;
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        v.build = std::string(core.substr(plus + 1));
        core = core.substr(0, plus);
        if (!valid_identifiers(v.build, false)) return std::nullopt;
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(core.substr(dash + 1));
        core = core.substr(0, dash);
        if (!valid_identifiers(v.pre, true)) return std::nullopt;
    }
    auto parts = split_dots(core);
    if (parts.size() != 3) return std::nullopt;
    auto major = parse_number(parts[0]), minor = parse_number(parts[1]), patch = parse_number(parts[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
    auto xs = split_dots(a.pre), ys = split_dots(b.pre);
    for (std::size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
        bool xn = is_digits(xs[i]), yn = is_digits(ys[i]);
        if (xn && yn) {
            // Equal-length digit strings without leading zeros compare like their values.
            if (auto c = xs[i].size() <=> ys[i].size(); c != 0) return c;
            if (auto c = xs[i].compare(ys[i]) <=> 0; c != 0) return c;
        } else if (xn != yn) {
            return xn ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = xs[i].compare(ys[i]) <=> 0; c != 0) {
            return c;
        }
    }
    return xs.size() <=> ys.size();
}

}  // namespace mirovane
