/*
 * Tests the site description parser and the lazily built site address. parse_site must accept
 * exactly one JSON object with string domain and path keys in any order, and reject anything else
 * with a non-empty error. SiteAddress reads its text through the supplied function on the first
 * url() call and hands every caller the same stored string, while invalid text panics on each
 * call. A recording panic hook stands in during those panics so they can be counted.
 */
#include "site/site.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/read_file.h"

namespace mirovane {
namespace {

// Swaps in a hook that records each panic message for the object's lifetime, and puts the taken
// hook back on destruction. The previous member is initialised before the constructor body runs,
// so the old hook is taken before the new one is set.
struct HookSilencer {
    PanicHook previous = take_panic_hook();
    std::vector<std::string> seen;
    HookSilencer() {
        set_panic_hook([this](const PanicInfo& info) { seen.push_back(info.message); });
    }
    ~HookSilencer() { set_panic_hook(previous); }
};

// Repeated domain or path keys are refused, but other keys may repeat and nested objects may reuse
// either name, since only the top level counts. Anything after the object other than white space
// is refused, including a NUL byte, a second object and a comment, and so is a leading byte-order
// mark.
TEST(ParseSite, Variants) {
    struct Case {
        const char* name;
        std::string_view text;
        bool ok;
    } cases[] = {
        {"plain", R"({"domain": "a.example", "path": "/mirovane"})", true},
        {"other order", R"({"path": "/mirovane", "domain": "a.example"})", true},
        {"extra key", R"({"domain": "a.example", "x": {"path": 1, "domain": [1]}, "path": "/mirovane"})", true},
        {"white space after", "{\"domain\": \"a.example\", \"path\": \"/mirovane\"}\n\t \r\n", true},
        {"missing path", R"({"domain": "a.example"})", false},
        {"missing domain", R"({"path": "/mirovane"})", false},
        {"duplicate key", R"({"domain": "a.example", "path": "/mirovane", "domain": "b.example"})", false},
        {"duplicate path", R"({"path": "/a", "domain": "a.example", "path": "/mirovane"})", false},
        {"repeated other key", R"({"x": 1, "domain": "a.example", "x": [2], "path": "/mirovane", "x": {}})", true},
        {"key repeated inside another", R"({"x": {"domain": 1, "domain": 2}, "domain": "a.example", "path": "/mirovane"})", true},
        {"trailing text", R"({"domain": "a.example", "path": "/mirovane"} x)", false},
        {"second object", R"({"domain": "a.example", "path": "/mirovane"}{})", false},
        {"not a string", R"({"domain": "a.example", "path": 5})", false},
        {"null domain", R"({"domain": null, "path": "/mirovane"})", false},
        {"array", R"(["a.example", "/mirovane"])", false},
        {"not JSON", "domain=a.example", false},
        {"empty", "", false},
        {"NUL then text", std::string_view("{\"domain\": \"a.example\", \"path\": \"/mirovane\"}\0 x", 47), false},
        {"byte-order mark", "\xEF\xBB\xBF{\"domain\": \"a.example\", \"path\": \"/mirovane\"}", false},
        {"comment", "{\"domain\": \"a.example\", /* c */ \"path\": \"/mirovane\"}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto site = parse_site(c.text);
        // On a mismatch the parser's error is printed to show why it refused.
        ASSERT_EQ(site.ok(), c.ok) << (site.ok() ? "" : site.error());
        if (c.ok) {
            EXPECT_EQ(site->domain, "a.example");
            EXPECT_EQ(site->path, "/mirovane");
        } else {
            EXPECT_FALSE(site.error().empty());
        }
    }
}

// The built-in text must match the file at the project root byte for byte. The URL is https, the
// domain, and the path.
TEST(SiteUrl, BuiltInFileGivesOneAddress) {
    const std::string on_disk = test::read_file(std::string(MIROVANE_SOURCE_DIR) + "/site.json");
    EXPECT_EQ(embedded_site_json(), on_disk);

    auto site = parse_site(on_disk);
    ASSERT_TRUE(site.ok());
    EXPECT_EQ(site->path, "/mirovane");
    EXPECT_EQ(site_url(), "https://" + site->domain + "/mirovane");
    EXPECT_EQ(site_url(), "https://mirovane.tolvery.com/mirovane");
}

// Eight threads ask at once. The reader must run exactly once, and every thread must get a
// reference to the same string, which later calls also return.
TEST(SiteUrl, ReadAtTheFirstCallOnlyEvenWhenThreadsRace) {
    std::atomic<int> reads = 0;
    SiteAddress address([&reads] {
        ++reads;
        return std::string(R"({"path": "/mirovane", "domain": "b.example"})");
    });
    EXPECT_EQ(reads, 0);  // nothing is read before someone asks
    std::vector<const std::string*> seen(8);
    std::vector<std::thread> threads;
    for (auto& slot : seen) threads.emplace_back([&address, &slot] { slot = &address.url(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(reads, 1);
    // Pointer equality, not string equality: every caller shares one stored string.
    for (const auto* text : seen) EXPECT_EQ(text, seen[0]);
    EXPECT_EQ(*seen[0], "https://b.example/mirovane");
    EXPECT_EQ(&address.url(), seen[0]);
    EXPECT_EQ(reads, 1);
}

// A failed parse is not cached: each call reads the text again and panics again with a message
// naming the missing key.
TEST(SiteUrl, InvalidFilePanicsOnEveryCall) {
    HookSilencer hooks;
    int reads = 0;
    SiteAddress address([&reads] {
        ++reads;
        return std::string(R"({"domain": "b.example"})");
    });
    for (int i = 0; i < 2; ++i) {
        // run_guarded returns false when the body panics, so each call here must panic.
        EXPECT_FALSE(run_guarded([&] { (void)address.url(); }));
    }
    EXPECT_EQ(reads, 2);
    ASSERT_EQ(hooks.seen.size(), 2u);
    for (const auto& message : hooks.seen) {
        EXPECT_TRUE(message.starts_with("site.json at the project root is invalid: ")) << message;
        EXPECT_NE(message.find("path"), std::string::npos) << message;
    }
}

}  // namespace
}  // namespace mirovane
