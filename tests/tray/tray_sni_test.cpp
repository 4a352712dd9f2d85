// The tray icon on a session bus of the test's own, read and clicked by a fake tray host as
// a panel would: registration with the watcher (also one that appears later), the item's
// properties, the exported menu, clicks, and withdrawal.
#include <gio/gio.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "platform/linux/tray_sni.h"
#include "support/dbus_bus.h"
#include "support/poll.h"
#include "support/fake_tray_host.h"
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
        if (!bus_) GTEST_SKIP() << "no dbus-daemon";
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
    EXPECT_TRUE(while_serving([&] {
        return host->activate(service, 1200, 790) && host->context_menu(service, 5, 6) &&
               host->click_menu(service, read.menu[1].id) && host->click_menu(service, read.menu[0].id);
    }));
    // Menu clicks may reach the handler on a later turn of the loop.
    EXPECT_TRUE(serve_until([&] { return seen_.menu.size() == 2; }));
    ASSERT_EQ(seen_.events.size(), 2u);
    EXPECT_EQ(seen_.events[0].kind, TrayEvent::Kind::Click);
    EXPECT_EQ(seen_.events[0].button, TrayButton::Left);
    EXPECT_EQ(seen_.events[0].state, ButtonState::Up);
    EXPECT_EQ(seen_.events[0].rect, (std::array<double, 4>{1200, 790, 1, 1}));
    EXPECT_EQ(seen_.events[1].button, TrayButton::Right);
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
    auto built = build(*tray);
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(*built, TrayHost::Missing);

    // A panel that starts later, and one that restarts, both get the item.
    ASSERT_TRUE(host->own_watcher());
    EXPECT_EQ(while_serving([&] { return host->wait_for_registrations(1).size(); }), 1u);
    host->release_watcher();
    ASSERT_TRUE(host->own_watcher());
    const auto registrations = while_serving([&] { return host->wait_for_registrations(2); });
    ASSERT_EQ(registrations.size(), 2u);
    EXPECT_EQ(registrations[0].service, registrations[1].service);
    tray->withdraw();
}

}  // namespace
}  // namespace mirovane
