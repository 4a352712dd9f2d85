/*
 * Tests how an update description's JSON is read against running version 1.0.0 and this build's
 * platform keys. The tests check that only a strictly newer version yields a release, which URL
 * and notes are picked, and the exact reason each malformed body is refused. They also cover how
 * platform keys are formed, how endpoint placeholders are filled, and which RFC 3339 date-times
 * pass. read_description returns a Result holding an optional: an error for a bad body, nullopt
 * when there is no update, and a release otherwise. Every table-driven case runs under
 * SCOPED_TRACE, so a failure names its case.
 */
#include "updates/description.h"

#include <gtest/gtest.h>

#include "updates/endpoint.h"
#include "updates/rfc3339.h"

namespace mirovane {
namespace {

// The version every case is compared against.
const SemVer kCurrent = *parse_semver("1.0.0");
// Built from this build's target and arch with no installer kind. The cases below assume this
// gives the single key linux-x86_64.
const std::vector<std::string> kKeys = platform_keys(kUpdateTarget, kUpdateArch, std::nullopt);

// A pre-release or build suffix on the same version is not newer: 1.0.0-rc.1 precedes 1.0.0, and
// +build.7 ranks equal to it. On 1.0.1 the same suffixes are still newer. Leading v's are dropped,
// even the two in vv2.0.0.
TEST(UpdateDescription, OnlyAStrictlyNewerVersionIsAnUpdate) {
    const struct {
        const char* version;
        bool update;
    } cases[] = {
        {"1.0.0", false}, {"0.9.9", false}, {"1.0.0-rc.1", false}, {"1.0.0+build.7", false},
        {"v1.0.0", false}, {"1.0.1", true}, {"1.1.0", true},       {"v1.0.1", true},
        {"vv2.0.0", true}, {"1.0.1-beta", true}, {"1.0.1+build.1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // Every body carries a url and a signature, so the read always succeeds and only the
        // version decides the outcome.
        const std::string body = std::string(R"({"version":")") + c.version +
                                 R"(","url":"https://example.test/pkg","signature":"c2ln"})";
        auto found = read_description(body, kCurrent, kKeys);
        ASSERT_TRUE(found) << found.error();
        // The inner optional holds a value only when a release was found.
        EXPECT_EQ(found->has_value(), c.update);
    }
}

// Covered here: name stands in when version is absent, a platforms entry overrides the top-level
// url, null notes read as absent, unknown fields such as extra are ignored, and the reported
// version loses its leading v.
TEST(UpdateDescription, ReadsTheReleaseForThisPlatform) {
    const struct {
        const char* name;
        const char* body;
        const char* url;  // nullptr: no update
        std::optional<std::string> notes;
    } cases[] = {
        {"top-level package", R"({"version":"v1.2.0","notes":"Fixes","url":"https://a.test/p","signature":"s"})",
         "https://a.test/p", "Fixes"},
        {"name stands in for version", R"({"name":"1.2.0","url":"https://a.test/p","signature":"s"})",
         "https://a.test/p", std::nullopt},
        {"platform entry", R"({"version":"1.2.0","pub_date":"2024-05-01T12:00:00Z","platforms":{
            "linux-x86_64":{"url":"https://a.test/linux","signature":"s"},
            "windows-x86_64":{"url":"https://a.test/win","signature":"w"}}})",
         "https://a.test/linux", std::nullopt},
        {"platforms win over top-level", R"({"version":"1.2.0","url":"https://a.test/top","signature":"t",
            "platforms":{"linux-x86_64":{"url":"https://a.test/linux","signature":"s"}}})",
         "https://a.test/linux", std::nullopt},
        {"null notes", R"({"version":"1.2.0","notes":null,"url":"https://a.test/p","signature":"s","extra":[1]})",
         "https://a.test/p", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = read_description(c.body, kCurrent, kKeys);
        ASSERT_TRUE(found) << found.error();
        ASSERT_TRUE(found->has_value());
        EXPECT_EQ((*found)->version, "1.2.0");
        EXPECT_EQ((*found)->url, c.url);
        EXPECT_EQ((*found)->notes, c.notes);
    }
}

// Errors are matched with starts_with, so the bad-url case fixes only the prefix before whatever
// detail follows. An entry keyed linux-x86_64-deb does not satisfy the plain key linux-x86_64.
TEST(UpdateDescription, BadDescriptionsFailWithTheirReason) {
    const struct {
        const char* name;
        const char* body;
        const char* error;
    } cases[] = {
        {"not JSON", "<html>", "the update description is not valid JSON"},
        {"not an object", "[1]", "the update description is not a JSON object"},
        {"no version", R"({"url":"https://a.test/p","signature":"s"})",
         "the `version` field was not set on the updater response"},
        {"version not semver", R"({"version":"1.2","url":"https://a.test/p","signature":"s"})",
         "invalid value for `version`: `1.2` is not a semantic version"},
        {"no url", R"({"version":"1.2.0","signature":"s"})", "the `url` field was not set on the updater response"},
        {"no signature", R"({"version":"1.2.0","url":"https://a.test/p"})",
         "the `signature` field was not set on the updater response"},
        {"platform entry without url", R"({"version":"1.2.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
         "the `url` field was not set on the updater response"},
        {"url not a URL", R"({"version":"1.2.0","url":"no address","signature":"s"})", "invalid value for `url`: "},
        {"bad pub_date", R"({"version":"1.2.0","pub_date":"yesterday","url":"https://a.test/p","signature":"s"})",
         "invalid value for `pub_date`: expected a date-time such as 2024-05-01T12:00:00Z"},
        {"notes not text", R"({"version":"1.2.0","notes":5,"url":"https://a.test/p","signature":"s"})",
         "invalid type for `notes`: expected a string"},
        {"no entry for this platform", R"({"version":"1.2.0","platforms":{
            "windows-x86_64":{"url":"https://a.test/w","signature":"s"},
            "linux-x86_64-deb":{"url":"https://a.test/d","signature":"s"}}})",
         "the update description has no package for platform `linux-x86_64`"},
        // A broken description fails even when its version is no update.
        {"old and broken", R"({"version":"0.1.0"})", "the `url` field was not set on the updater response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = read_description(c.body, kCurrent, kKeys);
        ASSERT_FALSE(found);
        EXPECT_TRUE(found.error().starts_with(c.error)) << found.error();
    }
}

// Keys are listed kind-suffixed first. With kind msi, a platforms map holding only the -msi entry
// is found. With the plain kKeys the same map has no entry, and the read fails.
TEST(UpdateDescription, PlatformKeysTryTheInstallerKindFirst) {
    EXPECT_EQ(platform_keys("linux", "x86_64", std::nullopt), (std::vector<std::string>{"linux-x86_64"}));
    EXPECT_EQ(platform_keys("windows", "x86_64", "msi"),
              (std::vector<std::string>{"windows-x86_64-msi", "windows-x86_64"}));
    const char* only_msi =
        R"({"version":"1.2.0","platforms":{"linux-x86_64-msi":{"url":"https://a.test/m","signature":"s"}}})";
    auto with_kind = read_description(only_msi, kCurrent, platform_keys("linux", "x86_64", "msi"));
    ASSERT_TRUE(with_kind && with_kind->has_value());
    EXPECT_EQ((*with_kind)->url, "https://a.test/m");
    EXPECT_FALSE(read_description(only_msi, kCurrent, kKeys));
}

// update_endpoint appends /updates/{{target}}.json to the base. fill_endpoint replaces
// percent-encoded braces as well as plain ones. current_version and bundle_type come from values,
// while target and arch come from the build.
TEST(UpdateEndpoint, PlaceholdersAreFilledEncodedFormsFirst) {
    EXPECT_EQ(update_endpoint("https://mirovane.tolvery.com/mirovane"),
              "https://mirovane.tolvery.com/mirovane/updates/{{target}}.json");
    const EndpointValues values{.current_version = "1.0.0", .bundle_type = "deb"};
    EXPECT_EQ(fill_endpoint("https://a.test/updates/{{target}}.json", values), "https://a.test/updates/linux.json");
    EXPECT_EQ(fill_endpoint("https://a.test/%7B%7Btarget%7D%7D/{{arch}}/{{current_version}}/{{bundle_type}}", values),
              "https://a.test/linux/x86_64/1.0.0/deb");
}

// Valid texts give nullopt; the cases cover four messages: wrong shape, impossible date, time of
// day out of range, and offset out of range. Accepted forms include lower-case t and z, fractional
// seconds, second 60, an offset of +14:00 and a half-hour offset. A year divisible by 400 is leap,
// so the -08:30 case passes. A year divisible by 100 but not 400 is not leap, so the 1900 case
// fails.
TEST(Rfc3339, AcceptsDateTimesAndSaysWhatIsWrong) {
    const struct {
        const char* text;
        const char* problem;  // nullptr: valid
    } cases[] = {
        {"2024-05-01T12:00:00Z", nullptr},
        {"2024-05-01t12:00:00.123456z", nullptr},
        {"2024-02-29T23:59:60+14:00", nullptr},
        {"2000-02-29T00:00:00-08:30", nullptr},
        {"2024-05-01 12:00:00Z", "expected a date-time such as 2024-05-01T12:00:00Z"},
        {"2024-05-01T12:00Z", "expected a date-time such as 2024-05-01T12:00:00Z"},
        {"2024-05-01T12:00:00", "expected a date-time such as 2024-05-01T12:00:00Z"},
        {"2024-05-01T12:00:00.Z", "expected a date-time such as 2024-05-01T12:00:00Z"},
        {"2024-05-01T12:00:00+0200", "expected a date-time such as 2024-05-01T12:00:00Z"},
        {"2024-05-01T12:00:00Zjunk", "expected a date-time such as 2024-05-01T12:00:00Z"},
        {"2023-02-29T12:00:00Z", "the date does not exist"},
        {"1900-02-29T12:00:00Z", "the date does not exist"},
        {"2024-13-01T12:00:00Z", "the date does not exist"},
        {"2024-04-31T12:00:00Z", "the date does not exist"},
        {"2024-05-01T24:00:00Z", "the time of day is out of range"},
        {"2024-05-01T12:60:00Z", "the time of day is out of range"},
        {"2024-05-01T12:00:00+24:00", "the offset from UTC is out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto problem = rfc3339_problem(c.text);
        if (c.problem) {
            EXPECT_EQ(problem, std::optional<std::string>(c.problem));
        } else {
            EXPECT_EQ(problem, std::nullopt);
        }
    }
}

}  // namespace
}  // namespace mirovane
