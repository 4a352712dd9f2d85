/*
 * Checks text in two passes: the shape is walked left to right with one cursor, `at`, which
 * `digits` and `take` move forward only when they match, and then the parsed numbers are checked
 * against calendar and clock ranges. Every shape failure, trailing text included, gives the same
 * example message, while a range failure names the part that is wrong.
 */
#include "updates/rfc3339.h"

#include <cctype>

namespace mirovane {
namespace {

constexpr const char* kShape = "expected a date-time such as 2024-05-01T12:00:00Z";

// Reads exactly `n` digits at `at`.
std::optional<int> digits(std::string_view text, std::size_t& at, std::size_t n) {
    // Too short a tail fails before any character is read, and on any failure `at` stays where it
    // was.
    if (text.size() < at + n) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    at += n;
    return value;
}

// Consumes one character when it is any of `one_of`; at the end of the text nothing matches.
bool take(std::string_view text, std::size_t& at, std::string_view one_of) {
    if (at >= text.size() || one_of.find(text[at]) == std::string_view::npos) return false;
    ++at;
    return true;
}

int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule, so 2000-02-29 is accepted but 1900-02-29 is not: 1900 is divisible by 100
    // and not by 400, which leaves February 28 days.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<std::string> rfc3339_problem(std::string_view text) {
    std::size_t at = 0;
    const auto year = digits(text, at, 4);
    if (!year || !take(text, at, "-")) return kShape;
    const auto month = digits(text, at, 2);
    if (!month || !take(text, at, "-")) return kShape;
    const auto day = digits(text, at, 2);
    if (!day || !take(text, at, "Tt")) return kShape;
    const auto hour = digits(text, at, 2);
    if (!hour || !take(text, at, ":")) return kShape;
    const auto minute = digits(text, at, 2);
    if (!minute || !take(text, at, ":")) return kShape;
    const auto second = digits(text, at, 2);
    if (!second) return kShape;
    if (take(text, at, ".")) {
        // A dot must be followed by at least one digit, and any number of digits is accepted.
        const std::size_t start = at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
        if (at == start) return kShape;
    }
    int offset_hour = 0, offset_minute = 0;
    if (!take(text, at, "Zz")) {
        if (!take(text, at, "+-")) return kShape;
        const auto h = digits(text, at, 2);
        if (!h || !take(text, at, ":")) return kShape;
        const auto m = digits(text, at, 2);
        if (!m) return kShape;
        offset_hour = *h;
        offset_minute = *m;
    }
    // Anything after the offset, even a space, is a shape error.
    if (at != text.size()) return kShape;

    if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month))
        return "the date does not exist";
    // 60 is a leap second.
    if (*hour > 23 || *minute > 59 || *second > 60) return "the time of day is out of range";
    // The sign is consumed but not kept, so -00:00 passes like +00:00.
    if (offset_hour > 23 || offset_minute > 59) return "the offset from UTC is out of range";
    return std::nullopt;
}

}  // namespace mirovane
