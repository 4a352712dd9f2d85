// The tray icon of the whole helper on a real X server, with a fake tray host and
// notification server on the test's own session bus: clicks on the icon place, show and
// hide the popover; the menu shows it and quits; a phone's pair request raises one
// notification. Each test process has its own Xvfb, and each test its own bus and folders.
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "desktop_shell/desktop_shell.h"
#include "e2e/host_process.h"
#include "platform/fake/fake_secret_store.h"
#include "platform/linux/gtk/gtk_popover_window.h"
#include "support/phone_client.h"
#include "state/app_state.h"
#include "state/device_store.h"
#include "support/poll.h"
#include "support/fake_tray_host.h"
#include "support/gtk_desktop_test.h"
#include "support/read_file.h"
#include "support/run_tool.h"
#include "support/silent_socket.h"
#include "support/spawn_reading_fd.h"
#include "tray/tray_setup.h"
#include "x11_tools.h"

namespace mirovane {
namespace {

using namespace std::chrono_literals;
using test::FakeTrayHost;
using test::kScreenHeight;
using test::kScreenWidth;
using test::on_loop;
using test::poll_until;
using test::read_file;
using test::save_painted;
using test::settles;
using test::x_property;

const std::string kBody = "Open Mirovane in the system tray to allow or deny.";
// The page's header, where the status shows once it arrives: a flat placeholder until then.
constexpr int kHeaderRows = 70;

std::size_t count_of(const std::string& text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

using TrayDesktop = test::GtkDesktopTest;

// A menu of this process popped up on the screen: where, and its items with their centres
// in screen pixels. Event-loop thread.
struct PoppedMenu {
    int x = 0, y = 0;
    struct Item {
        std::string label;
        int x, y;
    };
    std::vector<Item> items;
};

std::optional<PoppedMenu> popped_menu() {
    std::optional<PoppedMenu> found;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* w = toplevels; w && !found; w = w->next) {
        GtkWidget* top = GTK_WIDGET(w->data);
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(top));
        if (gtk_window_get_window_type(GTK_WINDOW(top)) != GTK_WINDOW_POPUP || !gtk_widget_get_mapped(top) ||
            !GTK_IS_MENU(child))
            continue;
        PoppedMenu menu;
        gdk_window_get_origin(gtk_widget_get_window(top), &menu.x, &menu.y);
        GList* entries = gtk_container_get_children(GTK_CONTAINER(child));
        for (GList* e = entries; e; e = e->next) {
            GtkAllocation at;
            gtk_widget_get_allocation(GTK_WIDGET(e->data), &at);
            int x = 0, y = 0;
            gtk_widget_translate_coordinates(GTK_WIDGET(e->data), top, at.width / 2, at.height / 2, &x, &y);
            menu.items.push_back({gtk_menu_item_get_label(GTK_MENU_ITEM(e->data)), menu.x + x, menu.y + y});
        }
        g_list_free(entries);
        found = std::move(menu);
    }
    g_list_free(toplevels);
    return found;
}

// A phone that proves the pairing code and waits for the user's answer.
struct WaitingPhone {
    std::unique_ptr<e2e::PhoneSocket> socket;
    bool waiting = false;
};

WaitingPhone ask_to_pair(std::uint16_t port, AppState& state, const std::string& name) {
    PhoneClient phone(name);
    WaitingPhone asked{std::make_unique<e2e::PhoneSocket>(port)};
    asked.socket->send(phone.pake1(state.snapshot().code));
    auto pake2 = asked.socket->receive();
    if (!pake2) return asked;
    auto pake3 = phone.pake3(*pake2);
    if (!pake3) return asked;
    asked.socket->send(*pake3);
    asked.waiting = PhoneClient::tag_of(asked.socket->receive().value_or("")) == "waiting";
    return asked;
}

TEST_F(TrayDesktop, TheIconTogglesAndPlacesThePopoverTheMenuShowsAndQuitsAPairRequestNotifies) {
    auto host = FakeTrayHost::start(bus_->address());
    ASSERT_TRUE(host);
    std::promise<std::uint16_t> listening;
    auto port = listening.get_future();

    SetupOptions options = helper_options();
    options.first_show_delay = 1h;  // only the tray and the phones show it here
    options.on_listening = [&listening](std::uint16_t p) { listening.set_value(p); };

    std::thread driver;
    bool quit_clicked = false;
    const int code = run_desktop(std::move(options), [&](DesktopShell& shell) {
        const unsigned long xid = test::xid_of(shell.desktop->main_window()->gtk_window());
        auto state = shell.app->managed.state;
        // Not an owner: the window must go on the event-loop thread, when run_desktop ends.
        driver = std::thread([&, xid, state, desktop = shell.desktop.get()] {
            auto steps = [&] {
                auto registrations = host->wait_for_registrations(1);
                ASSERT_EQ(registrations.size(), 1u);
                const std::string item = registrations[0].service;
                const auto menu = host->menu(item);
                ASSERT_EQ(menu.size(), 2u);
                EXPECT_EQ(menu[0].label, "Pair a phone\u2026");
                EXPECT_EQ(menu[1].label, "Quit Mirovane");
                GVariant* title = host->item_property(item, "Title");
                ASSERT_TRUE(title);
                EXPECT_STREQ(g_variant_get_string(title, nullptr), "Mirovane");
                g_variant_unref(title);
                EXPECT_FALSE(test::window_geometry(xid).viewable);

                // A left click near the bottom of the screen: centred on the click
                // (700.5 - 180 rounds away from zero to 521), its bottom 6 px above it,
                // also once the page has fitted the height to its content.
                ASSERT_TRUE(test::run_tool({"xdotool", "mousemove", "700", "790"}));
                ASSERT_TRUE(host->activate(item, 700, 790));
                ASSERT_TRUE(poll_until([&] { return test::window_geometry(xid).viewable; }));
                EXPECT_TRUE(settles(xid, [](const test::WindowGeometry& g) {
                    return g.viewable && g.x == 521 && g.y + g.height == 784 && g.height != 620;
                })) << test::window_geometry(xid).x << "," << test::window_geometry(xid).y << " "
                    << test::window_geometry(xid).height;
                // A picture once the page has painted the window, the header shows the
                // status (a flat placeholder until it arrives, which takes a while under
                // load) and two captures a quarter of a second apart agree.
                EXPECT_TRUE(save_painted(*desktop, "tray/popover-beside-tray.png", test::window_geometry(xid), kHeaderRows))
                    << "see test-artifacts/tray/popover-beside-tray.png";

                // A second click hides it.
                ASSERT_TRUE(host->activate(item, 700, 790));
                EXPECT_TRUE(poll_until([&] { return !test::window_geometry(xid).viewable; }));

                // A host without a position sends (0, 0); a position on no monitor is no
                // better: the popover opens in the corner, 8 pixels inside the screen's.
                const std::pair<int, int> nowhere[] = {{0, 0}, {5000, 5000}, {-20, 300}};
                for (const auto& [x, y] : nowhere) {
                    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
                    ASSERT_TRUE(host->activate(item, x, y));
                    EXPECT_TRUE(settles(xid, [](const test::WindowGeometry& g) {
                        return g.viewable && g.x == kScreenWidth - 8 - 360 && g.y + g.height == kScreenHeight - 8;
                    })) << test::window_geometry(xid).x << "," << test::window_geometry(xid).y;
                    ASSERT_TRUE(host->activate(item, x, y));
                    EXPECT_TRUE(poll_until([&] { return !test::window_geometry(xid).viewable; }));
                }

                // A right click near the top records where the icon is and pops the menu up
                // there; "Pair a phone…" in it shows the popover below the icon.
                ASSERT_TRUE(host->context_menu(item, 300, 10));
                std::optional<PoppedMenu> popped;
                EXPECT_TRUE(poll_until([&] { return (popped = on_loop(*desktop, popped_menu)).has_value(); }));
                ASSERT_TRUE(popped);
                EXPECT_EQ(popped->x, 300);
                EXPECT_EQ(popped->y, 10);
                ASSERT_EQ(popped->items.size(), 2u);
                EXPECT_EQ(popped->items[0].label, "Pair a phone\u2026");
                EXPECT_EQ(popped->items[1].label, "Quit Mirovane");
                EXPECT_TRUE(save_painted(*desktop, "tray/tray-menu.png", {popped->x, popped->y, 100, 40}, 40))
                    << "see test-artifacts/tray/tray-menu.png";
                ASSERT_TRUE(test::run_tool({"xdotool", "mousemove", std::to_string(popped->items[0].x),
                                            std::to_string(popped->items[0].y), "click", "1"}));
                EXPECT_TRUE(poll_until([&] {
                    const auto g = test::window_geometry(xid);
                    return g.viewable && g.x == 121 && g.y == 17;
                })) << test::window_geometry(xid).x << "," << test::window_geometry(xid).y << " "
                    << test::window_geometry(xid).viewable;
                EXPECT_TRUE(poll_until([&] { return !on_loop(*desktop, popped_menu); }));
                // The host's own menu does the same, also while the popover is open.
                ASSERT_TRUE(host->click_menu(item, menu[0].id));
                EXPECT_TRUE(poll_until([&] {
                    const auto g = test::window_geometry(xid);
                    return g.viewable && g.x == 121 && g.y == 17;
                }));

                // Pair requests: one notification each, the name cut to 60 characters.
                ASSERT_EQ(port.wait_for(20s), std::future_status::ready);
                const std::uint16_t phone_port = port.get();
                const std::string long_name = "A phone whose owner gave it a name of exactly seventy characters, okay";
                ASSERT_EQ(long_name.size(), 70u);
                std::string cyrillic;
                for (int i = 0; i < 31; ++i) cyrillic += "\xD0\x96\xF0\x9F\x93\xB1";  // "Ж📱", 62 characters
                auto first = ask_to_pair(phone_port, *state, long_name);
                EXPECT_TRUE(first.waiting);
                EXPECT_EQ(host->wait_for_notifications(1).size(), 1u);
                auto second = ask_to_pair(phone_port, *state, cyrillic);
                EXPECT_TRUE(second.waiting);
                const auto shown = host->wait_for_notifications(2);
                ASSERT_EQ(shown.size(), 2u);
                std::string cyrillic60;
                for (int i = 0; i < 30; ++i) cyrillic60 += "\xD0\x96\xF0\x9F\x93\xB1";
                EXPECT_EQ(shown[0].summary, long_name.substr(0, 60) + " wants to pair");
                EXPECT_EQ(shown[1].summary, cyrillic60 + " wants to pair");
                for (const auto& n : shown) {
                    EXPECT_EQ(n.body, kBody);
                    EXPECT_EQ(n.app_name, "Mirovane");
                }
                // The requests go; their sessions end.
                for (const auto& pending : state->snapshot().pending) state->remove_pending(pending.id);

                quit_clicked = host->click_menu(item, menu[1].id);
                EXPECT_TRUE(quit_clicked);
                // Nothing else was notified meanwhile.
                EXPECT_EQ(host->notifications().size(), 2u);
            };
            steps();
            if (!quit_clicked) desktop->exit(1);
        });
    });
    driver.join();
    EXPECT_EQ(code, 0);
}

// The helper executable as a user starts it, on a desktop without a working tray: none at
// all, or a watcher that owns its name but never answers. Either way the window opens as a
// normal one, and the icon joins the tray that starts (or restarts) later.
TEST_F(TrayDesktop, WithoutATrayHostTheWindowOpensAndTheIconJoinsALaterHostWhoseQuitEndsTheProcess) {
    // A phone is paired, so only the missing tray opens the window at start. Its key is in
    // the key file: this desktop has no keyring.
    const auto data = root_ / "data" / "com.tolvery.mirovane.helper";
    std::filesystem::create_directories(data);
    ASSERT_TRUE(AppState(data / kDevicesFileName, {}).add_device("Pixel 8", "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=").ok());
    std::ofstream(data / "identity.key", std::ios::binary) << std::string(32, '\x07');
    const std::vector<std::string> env = program_env();

    struct Case {
        const char* name;
        bool watcher;
        std::vector<std::string> said;
    } cases[] = {
        {"no watcher", false, {std::string(kNoTrayHostLine)}},
        {"a watcher that never answers", true,
         {"the system tray did not take the icon: Timeout was reached (it is offered again when the tray restarts)",
          std::string(kNoTrayHostLine)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto host = FakeTrayHost::start(bus_->address(), c.watcher);
        ASSERT_TRUE(host);
        host->set_watcher_reply(FakeTrayHost::WatcherReply::Never);
        const auto errors = root_ / (std::string(c.watcher ? "silent" : "none") + ".err");
        const pid_t pid =
            test::spawn_daemon({std::string(MIROVANE_BINARY_DIR) + "/mirovane-helper"}, env, errors.string());
        ASSERT_GT(pid, 0);
        auto stop = [&] {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        };

        std::string expected;
        for (const auto& line : c.said) expected += line + "\n";
        EXPECT_TRUE(poll_until([&] { return read_file(errors).find(expected) != std::string::npos; }))
            << read_file(errors);
        std::string window;
        EXPECT_TRUE(poll_until([&] {
            auto found = test::run_tool({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", "^Mirovane$"});
            if (found) window = found->out.substr(0, found->out.find('\n'));
            return found && found->out.size() > 1;
        }));
        // In the task list: its state does not keep it out.
        const auto state = test::run_tool({"xprop", "-id", window, "_NET_WM_STATE"});
        ASSERT_TRUE(state);
        EXPECT_EQ(state->out.find("SKIP_TASKBAR"), std::string::npos) << state->out;

        // The panel starts (or restarts): the icon registers with it.
        host->set_watcher_reply(FakeTrayHost::WatcherReply::Accept);
        if (c.watcher) host->release_watcher();
        ASSERT_TRUE(host->own_watcher());
        const std::size_t wanted = c.watcher ? 2 : 1;
        auto registrations = host->wait_for_registrations(wanted);
        if (registrations.size() != wanted) stop();
        ASSERT_EQ(registrations.size(), wanted);
        const std::string item = registrations.back().service;
        // The window goes back to being the hidden popover.
        EXPECT_TRUE(poll_until([&] {
            auto found = test::run_tool({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", "^Mirovane$"});
            return found && found->out.empty();
        }));
        const auto menu = host->menu(item);
        if (menu.size() != 2u) stop();
        ASSERT_EQ(menu.size(), 2u);

        // "Quit Mirovane" ends the process with code 0 and gives the icon's name back.
        EXPECT_TRUE(host->click_menu(item, menu[1].id));
        int status = -1;
        if (!poll_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) {
            stop();
            FAIL() << "the helper did not end\n" << read_file(errors);
        }
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_FALSE(host->has_owner(item));
        for (const auto& line : c.said) EXPECT_EQ(count_of(read_file(errors), line + "\n"), 1u) << read_file(errors);
    }
}

// An X window as the window manager and the task list see it.
bool skips_taskbar(unsigned long xid) { return x_property(xid, "_NET_WM_STATE").find("SKIP_TASKBAR") != std::string::npos; }
bool iconic(unsigned long xid) { return x_property(xid, "WM_STATE").find("window state: Iconic") != std::string::npos; }
bool in_task_list(unsigned long xid) {
    auto run = test::run_tool({"xprop", "-root", "_NET_CLIENT_LIST"});
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", xid);
    return run && run->out.find(id) != std::string::npos && !skips_taskbar(xid);
}

// Runs on the event-loop thread after whatever it has queued, idle work included.
void flush_loop(GtkDesktop& desktop) {
    on_loop(desktop, [] {
        auto done = std::make_shared<std::promise<void>>();
        auto* held = new std::shared_ptr<std::promise<void>>(done);
        g_idle_add_full(
            G_PRIORITY_LOW,
            [](gpointer data) {
                (*static_cast<std::shared_ptr<std::promise<void>>*>(data))->set_value();
                return G_SOURCE_REMOVE;
            },
            held, [](gpointer data) { delete static_cast<std::shared_ptr<std::promise<void>>*>(data); });
        return done;
    })->get_future().wait();
}

// Under a window manager and without a tray host, the window is a normal one: in the task
// list, staying when the focus moves on, minimised by Escape and brought back from there.
// A tray that appears turns it into the popover; when the tray goes, or only its panel, it
// is a normal window again.
TEST_F(TrayDesktop, WithoutATrayHostTheWindowIsANormalOneUntilATrayShowsTheIcon) {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/openbox")) << "openbox is missing: run scripts/install-deps";
    test::WindowManager wm(env_);
    ASSERT_TRUE(wm.ready());
    auto host = FakeTrayHost::start(bus_->address(), /*with_watcher=*/false);
    ASSERT_TRUE(host);
    const auto data = root_ / "data" / "helper";
    std::filesystem::create_directories(data);
    ASSERT_TRUE(AppState(data / kDevicesFileName, {}).add_device("Pixel 8", "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=").ok());

    SetupOptions options = helper_options();
    options.first_show_delay = 100ms;
    auto secrets = std::make_shared<FakeSecretStore>();
    secrets->put("com.tolvery.mirovane.helper", "helper-identity", std::vector<std::uint8_t>(32, 7));  // the phone's
    options.secrets = secrets;
    std::mutex said_mutex;
    std::vector<std::string> said;
    options.log = [&](std::string_view line) {
        std::lock_guard lock(said_mutex);
        said.emplace_back(line);
    };

    const int code = run_helper(std::move(options), [&](const test::RunningHelper& helper) {
        const auto& [desktop, window, xid, popover] = helper;
        auto active = [&] { return on_loop(desktop, [&] { return gtk_window_is_active(window.gtk_window()) == TRUE; }); };
        auto viewable = [&] { return test::window_geometry(xid).viewable; };
        // Shown at start, in the task list; its page (whose keys are tried below) loads.
        ASSERT_TRUE(poll_until(viewable));
        ASSERT_TRUE(poll_until([&] {
            return on_loop(desktop, [&] {
                WebKitWebView* view = window.web_view();
                return !webkit_web_view_is_loading(view) && webkit_web_view_get_estimated_load_progress(view) == 1.0;
            });
        }));
        EXPECT_TRUE(poll_until([&] { return in_task_list(xid); })) << x_property(xid, "_NET_WM_STATE");
        EXPECT_EQ(x_property(xid, "_NET_WM_STATE").find("ABOVE"), std::string::npos);
        EXPECT_TRUE(save_painted(desktop, "tray/normal-window.png", test::window_geometry(xid), kHeaderRows))
            << "see test-artifacts/tray/normal-window.png";

        // The focus moves to another window: it stays.
        ASSERT_TRUE(test::run_tool({"xdotool", "windowactivate", "--sync", std::to_string(xid)}));
        ASSERT_TRUE(poll_until(active));
        test::FocusThief thief;
        ASSERT_TRUE(thief.take_focus());
        ASSERT_TRUE(poll_until([&] { return !active(); }));
        flush_loop(desktop);
        EXPECT_TRUE(viewable());

        // Escape minimises it; the task list brings it back.
        ASSERT_TRUE(test::run_tool({"xdotool", "windowactivate", "--sync", std::to_string(xid)}));
        ASSERT_TRUE(poll_until(active));
        ASSERT_TRUE(test::run_tool({"xdotool", "key", "Escape"}));
        EXPECT_TRUE(poll_until([&] { return iconic(xid) && !viewable(); })) << x_property(xid, "WM_STATE");
        EXPECT_TRUE(in_task_list(xid));
        ASSERT_TRUE(test::run_tool({"xdotool", "windowactivate", "--sync", std::to_string(xid)}));
        EXPECT_TRUE(poll_until([&] { return viewable() && !iconic(xid); }));
        // So does the program, when it shows the window (a pair request).
        ASSERT_TRUE(poll_until(active));
        ASSERT_TRUE(test::run_tool({"xdotool", "key", "Escape"}));
        ASSERT_TRUE(poll_until([&] { return iconic(xid); }));
        popover.show_near_tray();
        EXPECT_TRUE(poll_until([&] { return viewable() && !iconic(xid); }));

        // A tray starts: the icon registers, and the window is the hidden popover.
        ASSERT_TRUE(host->own_watcher());
        const auto registrations = host->wait_for_registrations(1);
        ASSERT_EQ(registrations.size(), 1u);
        const std::string item = registrations[0].service;
        EXPECT_TRUE(poll_until([&] { return !viewable(); }));
        // Its click opens the popover: out of the task list, gone when the focus moves on.
        ASSERT_TRUE(host->activate(item, 700, 790));
        ASSERT_TRUE(poll_until(viewable));
        EXPECT_TRUE(skips_taskbar(xid)) << x_property(xid, "_NET_WM_STATE");
        ASSERT_TRUE(poll_until(active));
        ASSERT_TRUE(thief.take_focus());
        EXPECT_TRUE(poll_until([&] { return !viewable(); }));

        // The panel restarts while its watcher stays: with no host to draw the icon
        // the window is a normal one, shown; the host back, the hidden popover.
        host->set_host_registered(false);
        EXPECT_TRUE(poll_until([&] { return viewable() && in_task_list(xid); }))
            << x_property(xid, "_NET_WM_STATE");
        EXPECT_TRUE(save_painted(desktop, "tray/normal-window-without-panel.png", test::window_geometry(xid), kHeaderRows))
            << "see test-artifacts/tray/normal-window-without-panel.png";
        host->set_host_registered(true);
        EXPECT_TRUE(poll_until([&] { return !viewable(); }));

        // The tray goes: a normal window again, shown.
        host->release_watcher();
        EXPECT_TRUE(poll_until([&] { return viewable() && in_task_list(xid); }))
            << x_property(xid, "_NET_WM_STATE");
        std::lock_guard lock(said_mutex);
        EXPECT_EQ(std::count(said.begin(), said.end(), std::string(kNoTrayHostLine)), 1);
    });
    EXPECT_EQ(code, 0);
}


// A session bus that takes connections and never answers. GTK, its accessibility bridge and
// the keyring's library would each wait on it for good; the helper leaves it out, says so,
// and starts as on a desktop without one: the key in its file, the window a normal one, and
// a stop signal ends it the usual way.
TEST_F(TrayDesktop, ASessionBusThatNeverAnswersHoldsUpNeitherTheStartNorTheWindow) {
    auto silent = test::SilentSocket::start();
    ASSERT_TRUE(silent);
    std::vector<std::string> env{"DBUS_SESSION_BUS_ADDRESS=unix:path=" + silent->path().string()};
    // With the accessibility bridge, as on a user's desktop: it is the first to wait.
    for (auto& var : program_env())
        if (!var.starts_with("DBUS_SESSION_BUS_ADDRESS=") && !var.starts_with("NO_AT_BRIDGE=")) env.push_back(std::move(var));
    const auto errors = root_ / "helper.err";
    const pid_t pid = test::spawn_daemon({std::string(MIROVANE_BINARY_DIR) + "/mirovane-helper"}, env, errors.string());
    ASSERT_GT(pid, 0);
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
        }
    } reaper{pid};

    const auto key_file = root_ / "data" / "com.tolvery.mirovane.helper" / "identity.key";
    const std::string said[] = {
        "session bus unavailable: the bus did not answer within 10000 ms; running without it\n",
        "OS key store unavailable, keeping the key in " + key_file.string() + "\n",
        std::string(kNoTrayHostLine) + "\n",
    };
    // Setup has said all three by its end; the window shows right after it.
    std::string window;
    EXPECT_TRUE(poll_until(
        [&] {
            const std::string text = read_file(errors);
            for (const auto& line : said)
                if (text.find(line) == std::string::npos) return false;
            auto found = test::run_tool({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(pid),
                                         "--name", "^Mirovane$"});
            if (found) window = found->out.substr(0, found->out.find('\n'));
            return !window.empty();
        },
        60s))
        << read_file(errors);
    ASSERT_FALSE(window.empty());
    const auto state = test::run_tool({"xprop", "-id", window, "_NET_WM_STATE"});
    ASSERT_TRUE(state);
    EXPECT_EQ(state->out.find("SKIP_TASKBAR"), std::string::npos) << state->out;

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = -1;
    ASSERT_TRUE(poll_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) << read_file(errors);
    reaper.pid = -1;
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace mirovane
