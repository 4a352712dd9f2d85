// From the desktop's listing to the list phones see.
#include <gtest/gtest.h>

#include "apps/app_list.h"

namespace mirovane::apps {
namespace {

// Collects only the names, in list order, so a test can check both which entries survived and how
// they were sorted.
std::vector<std::string> names(const std::vector<AppEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.name);
    return out;
}

// Each expected id is a fixed twelve-character string; even the empty app id yields one, so
// app_short_id has no empty-input case that returns nothing.
TEST(AppShortId, IsTwelveCharactersOfTheDigest) {
    const struct {
        const char* app_id;
        const char* id;
    } cases[] = {
        {"calc.desktop", "DehMwOyaaCTb"},
        {"sub-tool.desktop", "gppfkEms_EcZ"},
        {"org.example.Calculator.desktop", "lliFLPNuFatw"},
        {"Vendor.Calculator_1a2b3c!App", "C2AC62VAV8EL"},
        {"", "47DEQpj8HBSa"},
    };
    for (const auto& c : cases) EXPECT_EQ(app_short_id(c.app_id), c.id) << c.app_id;
}

// Of these twelve listings only three survive: an empty name or an empty id drops the entry, the
// names with companion-document wording drop, and the helper's own name drops only in its exact
// case, since "mirovane helper" stays; "Web Site Builder" stays where "Our WebSite" goes.
TEST(BuildAppList, DropsEmptyEntriesCompanionDocumentsAndTheHelperItself) {
    const auto list = build_app_list({
        {"", "empty-name.desktop"},
        {"No Id", ""},
        {"Uninstall Foo", "u.desktop"},
        {"Foo README", "r.desktop"},
        {"Read Me First", "rm.desktop"},
        {"Release Notes", "rn.desktop"},
        {"DOCUMENTATION", "d.desktop"},
        {"Our WebSite", "w.desktop"},
        {"Web Site Builder", "ws.desktop"},
        {"Mirovane Helper", "helper.desktop"},
        {"mirovane helper", "helper-lower.desktop"},
        {"Calculator", "calc.desktop"},
    });
    EXPECT_EQ(names(list), (std::vector<std::string>{"Calculator", "mirovane helper", "Web Site Builder"}));
    // A kept entry holds the short id of its app id, then the name, then the app id unchanged.
    EXPECT_EQ(list[0], (AppEntry{"DehMwOyaaCTb", "Calculator", "calc.desktop"}));
}

TEST(BuildAppList, CapsNamesAtSixtyScalarValues) {
    std::string long_name;
    // 70 characters of two bytes make 140 bytes; the cap counts scalar values, so 60 of them keep
    // 120 bytes and never split a character.
    for (int i = 0; i < 70; ++i) long_name += "é";  // two bytes each
    const auto list = build_app_list({{long_name, "long.desktop"}});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name.size(), 120u);
    EXPECT_EQ(list[0].name, long_name.substr(0, 120));
    // The name's cut does not touch the id, which is still the twelve-character digest of the full
    // app id.
    EXPECT_EQ(list[0].id.size(), 12u);
    EXPECT_EQ(list[0].app_id, "long.desktop");
}

// Sorting uses the lower-cased bytes, so "Ärger" starts with a byte above any ASCII letter and
// lands last; "APPLE" shares "Apple"'s id and sorts beside it, so only the first of the two is
// kept.
TEST(BuildAppList, SortsByLowerCaseBytesStablyAndFoldsNeighbouringDuplicates) {
    const auto list = build_app_list({
        {"banana", "b1.desktop"},
        {"Apple", "a.desktop"},
        {"apple pie", "ap.desktop"},
        {"Ärger", "ae.desktop"},  // above every ASCII letter in UTF-8
        {"APPLE", "a.desktop"},   // same id, sorts next to "Apple": folded
        {"Banana", "b2.desktop"}, // equal key: keeps the listing's order
        {"İstanbul", "i.desktop"},
        {"Zoo", "dup.desktop"},
        {"Yak", "y.desktop"},
        {"Aardvark", "dup.desktop"},  // same id as Zoo, not neighbours: both stay
    });
    // "İstanbul" lower-cases to an "i" plus a combining dot, which places it after "banana" and
    // before "yak".
    EXPECT_EQ(names(list), (std::vector<std::string>{"Aardvark", "Apple", "apple pie", "banana", "Banana", "İstanbul",
                                                     "Yak", "Zoo", "Ärger"}));
}

TEST(BuildAppList, EqualKeysKeepTheListingOrder) {
    std::vector<StartApp> listing;
    // Forty entries alternate "TWIN" and "twin", which share one key but have distinct ids, so
    // none fold; "a" sorts in front, hence list[i + 1] lines up with listing[i].
    for (int i = 0; i < 40; ++i) listing.push_back({i % 2 ? "twin" : "TWIN", "t" + std::to_string(i) + ".desktop"});
    listing.push_back({"a", "a.desktop"});
    const auto list = build_app_list(listing);
    ASSERT_EQ(list.size(), 41u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(list[i + 1].app_id, listing[i].app_id);
}

TEST(BuildAppList, KeepsTheFirstFiveHundred) {
    std::vector<StartApp> listing;
    // The listing runs from 599 down to 0, and the cap applies after sorting, so the kept five
    // hundred are App 000 to App 499; zero-padding makes byte order match the numbers.
    for (int i = 599; i >= 0; --i) {
        char name[16];
        std::snprintf(name, sizeof name, "App %03d", i);
        listing.push_back({name, std::string(name) + ".desktop"});
    }
    const auto list = build_app_list(std::move(listing));
    ASSERT_EQ(list.size(), 500u);
    EXPECT_EQ(list.front().name, "App 000");
    EXPECT_EQ(list.back().name, "App 499");
}

TEST(UnicodeLower, UsesTheRootLocaleFullMapping) {
    EXPECT_EQ(unicode_lower("ÄBC"), "äbc");
    EXPECT_EQ(unicode_lower("İ"), "i̇");  // dotted capital I: i + combining dot, whatever the locale
    EXPECT_EQ(unicode_lower("I"), "i");   // not a dotless ı
    // "WEBSİTE" lower-cases to "websi" plus a combining dot plus "te", so it contains no plain
    // "website".
    EXPECT_EQ(unicode_lower("WEBSİTE").find("website"), std::string::npos);
}

}  // namespace
}  // namespace mirovane::apps
