// The 30-second app list, finding apps by phone id, launching, and the icon cache.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "apps/app_list.h"
#include "apps/app_service.h"
#include "platform/fake/fake_app_icons.h"
#include "platform/fake/fake_desktop_apps.h"

namespace mirovane::apps {
namespace {

using namespace std::chrono_literals;

// Each test starts with two listed apps and a clock that the service reads through the lambda, so
// a test moves time by changing `now`.
class AppServiceTest : public ::testing::Test {
protected:
    AppServiceTest() {
        desktop->set_apps({{"Calculator", "calc.desktop"}, {"Sub Tool", "sub-tool.desktop"}});
    }

    std::shared_ptr<FakeDesktopApps> desktop = std::make_shared<FakeDesktopApps>();
    std::shared_ptr<FakeAppIcons> icons = std::make_shared<FakeAppIcons>();
    std::chrono::steady_clock::time_point now{1000s};
    // Declared after desktop, icons and now, so all three exist when the service is built.
    AppService service{desktop, icons, [this] { return now; }};
    const std::string calc = app_short_id("calc.desktop");
    const std::string sub_tool = app_short_id("sub-tool.desktop");
};

// The first call lists the desktop; at 29999 ms the cached list still answers and the listing
// count stays 1, and at exactly 30000 ms the list is fetched again, so an age of thirty seconds
// already counts as stale.
TEST_F(AppServiceTest, TheListIsKeptForThirtyWholeSeconds) {
    EXPECT_EQ(service.list_apps().size(), 2u);
    desktop->set_apps({});
    now += 29999ms;
    EXPECT_EQ(service.list_apps().size(), 2u);
    EXPECT_EQ(desktop->listings(), 1);
    now += 1ms;
    EXPECT_TRUE(service.list_apps().empty());
    EXPECT_EQ(desktop->listings(), 2);
    // An empty list is kept like any other.
    desktop->set_apps({{"Calculator", "calc.desktop"}});
    EXPECT_TRUE(service.list_apps().empty());
    EXPECT_EQ(desktop->listings(), 2);
}

// An hour later the stale list still resolves calc without listing again, while an id it lacks
// triggers one fresh listing, which then finds the editor.
TEST_F(AppServiceTest, AStaleListStillFindsItsAppsAndAMissingIdListsAgain) {
    (void)service.list_apps();
    desktop->set_apps({{"Calculator", "calc.desktop"}, {"Editor", "editor.desktop"}});
    now += 1h;
    EXPECT_TRUE(service.open_app(calc).ok());
    EXPECT_EQ(desktop->listings(), 1);
    EXPECT_TRUE(service.open_app(app_short_id("editor.desktop")).ok());
    EXPECT_EQ(desktop->listings(), 2);
    EXPECT_EQ(desktop->launched(), (std::vector<std::string>{"app:calc.desktop", "app:editor.desktop"}));
}

TEST_F(AppServiceTest, ConcurrentRequestsListTheDesktopOnce) {
    std::vector<std::thread> callers;
    std::atomic<int> sizes{0};
    // Eight threads each see two entries, a sum of 16, while the single listing shows that
    // concurrent callers share one fetch.
    for (int i = 0; i < 8; ++i) callers.emplace_back([&] { sizes += static_cast<int>(service.list_apps().size()); });
    for (auto& t : callers) t.join();
    EXPECT_EQ(sizes, 16);
    EXPECT_EQ(desktop->listings(), 1);
}

TEST_F(AppServiceTest, OpeningAnAppAnswersUnknownOrFailed) {
    // An id in no list answers "unknown" and launches nothing; a launch the desktop refuses
    // answers "failed" but is still recorded.
    auto unknown = service.open_app("AAAAAAAAAAAA");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), "unknown");
    desktop->set_launch_ok(false);
    auto failed = service.open_app(sub_tool);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "failed");
    EXPECT_EQ(desktop->launched(), (std::vector<std::string>{"app:sub-tool.desktop"}));
}

TEST_F(AppServiceTest, OnlyCheckedHttpsAddressesAreHandedOnInTheirSerialisation) {
    // An upper-case scheme and host are accepted, and what is launched is the serialised form,
    // with lower-case scheme and host and the space percent-encoded, as launched[0] shows.
    EXPECT_TRUE(service.open_url("HTTPS://Example.COM/a b").ok());
    for (const char* bad : {"http://example.com/", "javascript:alert(1)", "https://", "file:///etc/passwd"}) {
        auto refused = service.open_url(bad);
        ASSERT_FALSE(refused.ok()) << bad;
        EXPECT_EQ(refused.error(), "bad_url") << bad;
    }
    const std::string long_url = "https://example.com/" + std::string(1981, 'a');
    ASSERT_EQ(long_url.size(), 2001u);
    EXPECT_EQ(service.open_url(long_url).error(), "bad_url");
    EXPECT_TRUE(service.open_url(long_url.substr(0, 2000)).ok());
    desktop->set_launch_ok(false);
    EXPECT_EQ(service.open_url("https://example.com/").error(), "failed");
    const auto launched = desktop->launched();
    // Three launches: the first address, the 2000-character one and the one that failed.
    ASSERT_EQ(launched.size(), 3u);
    EXPECT_EQ(launched[0], "url:https://example.com/a%20b");
}

TEST_F(AppServiceTest, IconsAreMadeOncePerAppFailuresIncludedAndUnknownIdsAreNotKept) {
    // Icons are asked for at size 64; the PNG is cached, and so is a missing icon, so each app is
    // asked once.
    icons->set_icon("calc.desktop", IconBitmap{1, 1, {0, 0, 255, 255}});
    auto png = service.app_icon(calc);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->substr(0, 8), "iVBORw0K");  // the PNG signature in base64
    EXPECT_EQ(service.app_icon(calc), png);
    EXPECT_EQ(service.app_icon(sub_tool), std::nullopt);  // no icon
    EXPECT_EQ(service.app_icon(sub_tool), std::nullopt);
    EXPECT_EQ(icons->asked(), (std::vector<std::string>{"calc.desktop@64", "sub-tool.desktop@64"}));

    // An id the list does not have yet is asked again once a refreshed list has it.
    const std::string later = app_short_id("later.desktop");
    // An id not yet listed returns nothing and is not remembered; after thirty seconds the
    // refreshed list has it, and its icon is asked for.
    EXPECT_EQ(service.app_icon(later), std::nullopt);
    desktop->set_apps({{"Later", "later.desktop"}});
    now += 30s;
    icons->set_icon("later.desktop", IconBitmap{2, 2, std::vector<std::uint8_t>(16, 0)});
    EXPECT_TRUE(service.app_icon(later));
}

TEST_F(AppServiceTest, AnIconNotDrawnInTimeIsNotRememberedAsMissing) {
    // An icon that comes too late is not stored as missing, so the next call asks again and gets
    // it.
    icons->set_late("calc.desktop", true);
    EXPECT_EQ(service.app_icon(calc), std::nullopt);
    icons->set_late("calc.desktop", false);
    icons->set_icon("calc.desktop", IconBitmap{1, 1, {0, 0, 255, 255}});
    EXPECT_TRUE(service.app_icon(calc));
    EXPECT_EQ(icons->asked(), (std::vector<std::string>{"calc.desktop@64", "calc.desktop@64"}));
}

}  // namespace
}  // namespace mirovane::apps
