/*
 * Checks the strict version parser and the precedence comparison: first the accepted and rejected
 * forms, then an ordered list in which each neighbour must compare lower in both directions.
 */
#include "config/semver.h"

#include <gtest/gtest.h>

#include <vector>

namespace mirovane {
namespace {

TEST(SemVer, ParsesStrictForm) {
    auto v = parse_semver("1.0.0");
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, (SemVer{1, 0, 0, "", ""}));
    auto full = parse_semver("2.10.3-rc.1+build.7");
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, (SemVer{2, 10, 3, "rc.1", "build.7"}));
    // Rejected forms include missing or extra parts, leading zeros in numbers or numeric
    // pre-release parts, a v prefix, empty or invalid identifiers, surrounding spaces, a sign, and
    // a major too large to hold.
    for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "v1.0.0", "1.0.0-", "1.0.0+",
                            "1.0.0-01", "1.0.0-a..b", "1.0.0-a_b", " 1.0.0", "1.0.0 ", "-1.0.0",
                            "99999999999999999999.0.0"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_semver(bad));
    }
    // 0A is alphanumeric, so its leading zero is allowed, unlike the numeric 01 above.
    EXPECT_TRUE(parse_semver("1.0.0-0A.is.legal"));
    EXPECT_TRUE(parse_semver("1.0.0+001"));  // leading zeros are fine in build metadata
}

TEST(SemVer, PrecedenceFollowsTheSpecList) {
    // The ordered list of semver.org section 11, plus neighbours.
    std::vector<const char*> ordered = {"1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                        "1.0.0-beta",       "1.0.0-beta.2",  "1.0.0-beta.11",
                                        "1.0.0-rc.1",       "1.0.0",         "1.0.1",
                                        "1.1.0",            "2.0.0",         "10.0.0"};
    for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
        SCOPED_TRACE(std::string(ordered[i]) + " < " + ordered[i + 1]);
        auto a = *parse_semver(ordered[i]), b = *parse_semver(ordered[i + 1]);
        // Checking both directions catches a comparison that always returns the same sign.
        EXPECT_TRUE(compare_precedence(a, b) < 0);
        EXPECT_TRUE(compare_precedence(b, a) > 0);
    }
    // Build metadata plays no part in precedence; numeric pre-release parts compare as numbers, so
    // 2 comes before 10.
    EXPECT_TRUE(compare_precedence(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")) == 0);
    EXPECT_TRUE(compare_precedence(*parse_semver("1.0.0-2"), *parse_semver("1.0.0-10")) < 0);
}

}  // namespace
}  // namespace mirovane
