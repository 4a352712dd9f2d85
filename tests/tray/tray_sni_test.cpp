// The tray icon on a session bus of the test's own, read and clicked by a fake tray host as
// a panel would: registration with the watcher (also one that appears later, refuses or
// never answers, or has no host to draw the item), the item's properties, the exported
// menu, clicks, and withdrawal; and the pair notifications against a slow notification
// server on the same bus.
#include <gio/gio.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "platform/linux/notifier_dbus.h"
#include "platform/linux/tray_sni.h"
#include "support/dbus_bus.h"
#include "support/environment.h"
#include "support/poll.h"
#include "support/fake_tray_host.h"
#include "tray/pair_notification.h"
#include "tray/tray_spec.h"

namespace mirovane {
namespace {

using namespace std::chrono_literals;

// Runs `call` on another thread while this one serves the item's calls (the GLib default
// context); its result.
template <class F>
auto while_serving(F call) {
    auto result = std::async(std::launch::async, std::move(call));
    while (result.wait_for(0ms) != std::future_status::ready) {
        GSource* tick = g_timeout_source_new(10);
        g_source_set_callback(tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(tick, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        g_source_destroy(tick);
        g_source_unref(tick);
    }
    return result.get();
}

// Serves the default context until `done` holds; false when `limit` passes first.
bool serve_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    return while_serving([&] { return test::poll_until(done, limit, 10ms); });
}

struct Recorded {
    std::vector<std::string> menu;
    std::vector<TrayEvent> events;
};

class SniTrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = test::DbusBus::start();
        if (!bus_) SKIP_OR_FAIL_ON_CI("no dbus-daemon");
        // The process's session bus is the test's own (each test runs in a process of its own).
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    }

    Result<TrayHost> build(Tray& tray) {
        return tray.build(tray_spec().expect("tray spec"), [this](std::string_view id) { seen_.menu.emplace_back(id); },
                          [this](const TrayEvent& e) { seen_.events.push_back(e); });
    }

    std::unique_ptr<test::DbusBus> bus_;
    Recorded seen_;
};

std::string string_property(test::FakeTrayHost& host, const std::string& service, const char* name) {
    GVariant* value = host.item_property(service, name);
    if (!value) return "<unreadable>";
    std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                           ? g_variant_get_string(value, nullptr)
                           : g_variant_print(value, TRUE);
    g_variant_unref(value);
    return text;
}

TEST_F(SniTrayTest, RegistersWithTheWatcherAndReadsBackAsATrayHostSeesIt) {
    auto host = test::FakeTrayHost::start(bus_->address());
    ASSERT_TRUE(host);
    // Other parts of the process share the session bus connection, so it stays open after
    // the tray lets go of it.
    std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> shared(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr),
                                                                       &g_object_unref);
    ASSERT_TRUE(shared);
    auto tray = make_sni_tray();
    auto built = build(*tray);
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(*built, TrayHost::Shown);

    auto registrations = while_serving([&] { return host->wait_for_registrations(1); });
    ASSERT_EQ(registrations.size(), 1u);
    const std::string service = registrations[0].service;
    EXPECT_TRUE(service.starts_with("org.kde.StatusNotifierItem-")) << service;

    struct Expected { const char* property; const char* value; } expected[] = {
        {"Id", "tray"}, {"Title", "Mirovane"}, {"Status", "Active"}, {"Category", "ApplicationStatus"},
        {"ItemIsMenu", "false"}, {"ToolTip", "('', @a(iiay) [], 'Mirovane', '')"}, {"Menu", "/MenuBar"},
    };
    const auto icon = tray_spec().expect("tray spec").icon;
    struct Read {
        std::vector<std::string> values;
        std::vector<std::uint8_t> pixmap;
        int width = 0, height = 0;
        std::vector<test::FakeTrayHost::MenuEntry> menu;
    };
    Read read = while_serving([&] {
        Read r;
        for (const auto& e : expected) r.values.push_back(string_property(*host, service, e.property));
        if (GVariant* pixmaps = host->item_property(service, "IconPixmap")) {
            if (g_variant_n_children(pixmaps) == 1) {
                GVariant* bytes = nullptr;
                g_variant_get_child(pixmaps, 0, "(ii@ay)", &r.width, &r.height, &bytes);
                gsize n = 0;
                auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
                r.pixmap.assign(data, data + n);
                g_variant_unref(bytes);
            }
            g_variant_unref(pixmaps);
        }
        r.menu = host->menu(service);
        return r;
    });
    for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(read.values[i], expected[i].value) << expected[i].property;

    // The image as 32-bit ARGB in network byte order.
    EXPECT_EQ(read.width, 32);
    EXPECT_EQ(read.height, 32);
    ASSERT_EQ(read.pixmap.size(), icon.rgba.size());
    std::vector<std::uint8_t> argb;
    for (std::size_t i = 0; i < icon.rgba.size(); i += 4)
        argb.insert(argb.end(), {icon.rgba[i + 3], icon.rgba[i], icon.rgba[i + 1], icon.rgba[i + 2]});
    EXPECT_EQ(read.pixmap, argb);

    // Two plain items in order.
    ASSERT_EQ(read.menu.size(), 2u);
    EXPECT_EQ(read.menu[0].label, "Pair a phone\u2026");
    EXPECT_EQ(read.menu[1].label, "Quit Mirovane");
    for (const auto& entry : read.menu) {
        EXPECT_TRUE(entry.enabled) << entry.label;
        EXPECT_TRUE(entry.visible) << entry.label;
        EXPECT_FALSE(entry.shortcut) << entry.label;
    }

    // Clicks: Activate is the left click, ContextMenu the right one; the menu's own items.
    // Activate(0, 0) is a host without a position.
    EXPECT_TRUE(while_serving([&] {
        return host->activate(service, 1200, 790) && host->context_menu(service, 5, 6) &&
               host->activate(service, 0, 0) && host->click_menu(service, read.menu[1].id) &&
               host->click_menu(service, read.menu[0].id);
    }));
    // Menu clicks may reach the handler on a later turn of the loop.
    EXPECT_TRUE(serve_until([&] { return seen_.menu.size() == 2; }));
    ASSERT_EQ(seen_.events.size(), 3u);
    EXPECT_EQ(seen_.events[0].kind, TrayEvent::Kind::Click);
    EXPECT_EQ(seen_.events[0].button, TrayButton::Left);
    EXPECT_EQ(seen_.events[0].state, ButtonState::Up);
    EXPECT_EQ(seen_.events[0].rect, (std::array<double, 4>{1200, 790, 1, 1}));
    EXPECT_EQ(seen_.events[1].button, TrayButton::Right);
    EXPECT_EQ(seen_.events[1].rect, (std::array<double, 4>{5, 6, 1, 1}));
    EXPECT_EQ(seen_.events[2].button, TrayButton::Left);
    EXPECT_EQ(seen_.events[2].rect, std::nullopt);
    EXPECT_EQ(seen_.menu, (std::vector<std::string>{"quit", "pair"}));

    // Withdrawn: the name is given back and the item answers no more.
    EXPECT_TRUE(host->has_owner(service));
    tray->withdraw();
    tray->withdraw();
    EXPECT_FALSE(host->has_owner(service));
    EXPECT_EQ(host->item_property(registrations[0].sender, "Id"), nullptr);
}

TEST_F(SniTrayTest, WithoutAWatcherSaysSoAndRegistersWhenOneAppears) {
    auto host = test::FakeTrayHost::start(bus_->address(), /*with_watcher=*/false);
    ASSERT_TRUE(host);
    auto tray = make_sni_tray();
    std::vector<TrayHost> changes;
    tray->on_host_change([&](TrayHost h) { changes.push_back(h); });
    auto built = build(*tray);
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(*built, TrayHost::Missing);

    // A panel that starts later, and one that restarts, both get the item; each time the
    // host comes and goes, the tray says so.
    ASSERT_TRUE(host->own_watcher());
    EXPECT_EQ(while_serving([&] { return host->wait_for_registrations(1).size(); }), 1u);
    EXPECT_TRUE(serve_until([&] { return changes == std::vector<TrayHost>{TrayHost::Shown}; }));
    host->release_watcher();
    EXPECT_TRUE(serve_until([&] { return changes.size() == 2; }));
    ASSERT_TRUE(host->own_watcher());
    const auto registrations = while_serving([&] { return host->wait_for_registrations(2); });
    ASSERT_EQ(registrations.size(), 2u);
    EXPECT_EQ(registrations[0].service, registrations[1].service);
    EXPECT_TRUE(serve_until([&] { return changes.size() == 3; }));
    EXPECT_EQ(changes, (std::vector<TrayHost>{TrayHost::Shown, TrayHost::Missing, TrayHost::Shown}));
    tray->withdraw();
}

// A watcher that refuses the item or never answers is no tray host: said once, and the item
// goes to the next watcher, which takes it.
TEST_F(SniTrayTest, ARefusedOrUnansweredRegistrationCountsAsNoHostAndIsTriedWithTheNextWatcher) {
    using Reply = test::FakeTrayHost::WatcherReply;
    struct Case {
        const char* name;
        Reply reply;
        const char* said;
    } cases[] = {
        {"refused", Reply::Refuse, "the system tray did not take the icon: GDBus.Error:org.freedesktop.DBus.Error.Failed: "
                                   "the tray is full (it is offered again when the tray restarts)"},
        {"never answered", Reply::Never, "the system tray did not take the icon: Timeout was reached (it is offered "
                                         "again when the tray restarts)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto host = test::FakeTrayHost::start(bus_->address());
        ASSERT_TRUE(host);
        host->set_watcher_reply(c.reply);
        std::vector<std::string> lines;
        std::vector<TrayHost> changes;
        auto tray = make_sni_tray([&](std::string_view line) { lines.emplace_back(line); });
        tray->on_host_change([&](TrayHost h) { changes.push_back(h); });
        auto built = build(*tray);
        ASSERT_TRUE(built) << built.error();
        // A watcher is there: shown until it says otherwise.
        EXPECT_EQ(*built, TrayHost::Shown);
        EXPECT_TRUE(serve_until([&] { return !changes.empty(); }));
        EXPECT_EQ(changes, std::vector<TrayHost>{TrayHost::Missing});
        EXPECT_EQ(lines, std::vector<std::string>{c.said});

        // A host coming to that watcher does not show an icon it did not take.
        host->set_host_registered(false);
        host->set_host_registered(true);
        EXPECT_FALSE(serve_until([&] { return changes.size() > 1; }, 500ms));

        // The same watcher is not asked again; a restarted one is, and takes it.
        host->set_watcher_reply(Reply::Accept);
        host->release_watcher();
        ASSERT_TRUE(host->own_watcher());
        EXPECT_EQ(while_serving([&] { return host->wait_for_registrations(2).size(); }), 2u);
        EXPECT_TRUE(serve_until([&] { return changes.size() == 2; }));
        EXPECT_EQ(changes, (std::vector<TrayHost>{TrayHost::Missing, TrayHost::Shown}));
        EXPECT_EQ(lines.size(), 1u);
        tray->withdraw();
    }
}

// A watcher can run without a host, the panel that draws the items (one that has not
// started yet, or restarts): the icon shows nowhere then. The tray follows the host as it
// comes and goes while the watcher, and the item's registration with it, stay.
TEST_F(SniTrayTest, AWatcherWithoutAHostCountsAsNoneAndTheHostIsFollowedAsItComesAndGoes) {
    auto host = test::FakeTrayHost::start(bus_->address());
    ASSERT_TRUE(host);
    host->set_host_registered(false);
    auto tray = make_sni_tray();
    std::vector<TrayHost> changes;
    tray->on_host_change([&](TrayHost h) { changes.push_back(h); });
    auto built = build(*tray);
    ASSERT_TRUE(built) << built.error();
    EXPECT_TRUE(serve_until([&] { return !changes.empty(); }));
    EXPECT_EQ(changes, std::vector<TrayHost>{TrayHost::Missing});

    for (const bool registered : {true, false, true}) {
        const std::size_t before = changes.size();
        host->set_host_registered(registered);
        EXPECT_TRUE(serve_until([&] { return changes.size() > before; }));
    }
    EXPECT_EQ(changes, (std::vector<TrayHost>{TrayHost::Missing, TrayHost::Shown, TrayHost::Missing, TrayHost::Shown}));
    EXPECT_EQ(host->registrations().size(), 1u);
    tray->withdraw();
}

// With a notification server that takes 30 seconds to answer, requests in a row still
// reach it together, and each call gives up after its short time limit.
TEST_F(SniTrayTest, ASlowNotificationServerDelaysNoOtherPairNotification) {
    auto host = test::FakeTrayHost::start(bus_->address(), /*with_watcher=*/false);
    ASSERT_TRUE(host);
    host->set_notify_delay(30s);
    auto notifier = make_dbus_notifier();
    PairNotifications notifications(notifier);
    for (const char* name : {"Pixel 8", "Galaxy", "iPhone"}) notifications.notify(name);
    const auto shown = host->wait_for_notifications(3, 10s);
    ASSERT_EQ(shown.size(), 3u);
    auto [first, last] = std::minmax_element(shown.begin(), shown.end(),
                                             [](const auto& a, const auto& b) { return a.at < b.at; });
    EXPECT_LT(last->at - first->at, 1s);
    std::vector<std::string> titles;
    for (const auto& n : shown) {
        titles.push_back(n.summary);
        EXPECT_EQ(n.app_name, "Mirovane");
        EXPECT_EQ(n.body, kPairRequestBody);
    }
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"Galaxy wants to pair", "Pixel 8 wants to pair", "iPhone wants to pair"}));

    const auto shown_at = std::chrono::steady_clock::now();
    auto outcome = notifier->show("Pixel 8 wants to pair", std::string(kPairRequestBody));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "the notification could not be shown: Timeout was reached");
    EXPECT_LT(std::chrono::steady_clock::now() - shown_at, 30s);
}

}  // namespace
}  // namespace mirovane
