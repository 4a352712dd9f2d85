// The popover window of the whole helper on a real X server under openbox, as a desktop's
// window manager: with a panel at the top and no tray icon position yet, the popover opens in
// the top-right corner of the work area; without a tray, the window has a title bar that
// moves it, and closing it minimises it. Each test process has its own Xvfb, and each test
// its own bus and folders. Pictures go to test-artifacts/popover/.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "desktop_shell/desktop_shell.h"
#include "platform/fake/fake_apps.h"
#include "platform/fake/fake_secret_store.h"
#include "platform/fake/fake_volume.h"
#include "platform/linux/gtk/gtk_popover_window.h"
#include "support/dbus_bus.h"
#include "support/environment.h"
#include "support/fake_tray_host.h"
#include "support/poll.h"
#include "support/run_tool.h"
#include "support/spawn_reading_fd.h"
#include "support/xvfb.h"
#include "x11_panel.h"
#include "x11_tools.h"

namespace mirovane {
namespace {

using namespace std::chrono_literals;
using test::poll_until;

constexpr int kScreenWidth = 1280, kScreenHeight = 800;
constexpr int kPanelDepth = 30;

// Runs `body` on the event-loop thread and waits for its value.
template <class F>
auto on_loop(GtkDesktop& desktop, F body) {
    auto done = std::make_shared<std::promise<decltype(body())>>();
    auto result = done->get_future();
    desktop.post([done, body = std::move(body)]() mutable { done->set_value(body()); });
    return result.get();
}

// Waits until the window satisfies `wanted` and has kept its place and size for a quarter
// of a second: the page fits the height in steps as its content settles.
bool settles(unsigned long xid, const std::function<bool(const test::WindowGeometry&)>& wanted) {
    test::WindowGeometry last;
    int same = 0;
    return poll_until([&] {
        const auto g = test::window_geometry(xid);
        same = (g.x == last.x && g.y == last.y && g.height == last.height && g.viewable == last.viewable) ? same + 1 : 0;
        last = g;
        return same >= 12 && wanted(g);
    });
}

// Keeps a picture of the screen once `area` of it is painted (three colours or more) and
// two captures a quarter of a second apart agree; false when that does not happen in time.
bool save_painted(GtkDesktop& desktop, const char* name, const test::WindowGeometry& area) {
    const auto artifacts = std::filesystem::path(MIROVANE_BINARY_DIR) / "test-artifacts" / "popover";
    std::filesystem::create_directories(artifacts);
    std::string previous;
    return poll_until([&] {
        std::this_thread::sleep_for(230ms);
        return on_loop(desktop, [&] {
            GdkPixbuf* shot =
                gdk_pixbuf_get_from_window(gdk_get_default_root_window(), 0, 0, kScreenWidth, kScreenHeight);
            if (!shot) return false;
            const bool painted = test::colours_in(shot, area.x, area.y, area.width, area.height) >= 3;
            std::string pixels(reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(shot)),
                               gdk_pixbuf_get_byte_length(shot));
            const bool settled = painted && pixels == previous;
            previous = std::move(pixels);
            gdk_pixbuf_save(shot, (artifacts / name).c_str(), "png", nullptr, nullptr);
            g_object_unref(shot);
            return settled;
        });
    });
}

std::string x_property(unsigned long xid, const char* name) {
    auto run = test::run_tool({"xprop", "-id", std::to_string(xid), name});
    return run ? run->out : std::string();
}

// openbox on the test's display, ended with the test.
class WindowManager {
public:
    explicit WindowManager(const std::vector<std::pair<std::string, std::string>>& env) {
        std::vector<std::string> vars;
        for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
        pid_ = test::spawn_daemon({"/usr/bin/openbox", "--sm-disable"}, vars);
    }
    ~WindowManager() {
        if (pid_ > 0) test::end_daemon(pid_);
    }
    // Whether it runs and manages the screen: openbox names its theme early in its start and
    // publishes the work area just before it takes over the windows already there, so a panel
    // mapped after both is one it counts.
    bool ready() const {
        return pid_ > 0 && poll_until([] {
                   auto run = test::run_tool({"xprop", "-root", "_OB_THEME"});
                   return run && run->out.find(" = ") != std::string::npos && test::work_area();
               });
    }

private:
    pid_t pid_ = -1;
};

class PopoverDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() { xvfb_ = test::Xvfb::start(kScreenWidth, kScreenHeight).release(); }
    static void TearDownTestSuite() {
        delete xvfb_;
        xvfb_ = nullptr;
    }
    void SetUp() override {
        bus_ = test::DbusBus::start(test::DbusBus::Kind::SessionWithoutServices);
        if (!xvfb_ || !bus_) SKIP_OR_FAIL_ON_CI("no Xvfb or dbus-daemon");
        if (!std::filesystem::exists("/usr/bin/openbox")) SKIP_OR_FAIL_ON_CI("openbox is missing: run scripts/install-deps --test");
        root_ = std::filesystem::temp_directory_path() /
                ("mirovane-popover-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        for (const char* dir : {"home", "config", "data", "cache", "state", "runtime"})
            std::filesystem::create_directories(root_ / dir);
        std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
        env_ = {{"DISPLAY", xvfb_->display()},
                {"DBUS_SESSION_BUS_ADDRESS", bus_->address()},
                {"HOME", (root_ / "home").string()},
                {"XDG_CONFIG_HOME", (root_ / "config").string()},
                {"XDG_DATA_HOME", (root_ / "data").string()},
                {"XDG_CACHE_HOME", (root_ / "cache").string()},
                {"XDG_STATE_HOME", (root_ / "state").string()},
                {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
                // No accessibility bus: it would start daemons of its own on the test's bus.
                {"NO_AT_BRIDGE", "1"}};
        for (const auto& [name, value] : env_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    void TearDown() override {
        if (!root_.empty()) std::filesystem::remove_all(root_);
    }

    // The helper with no phone paired (so its window shows itself shortly after start),
    // running `drive` on a thread of its own with the window's X id; the exit code.
    int run_helper(const std::function<void(GtkDesktop&, GtkPopoverWindow&, unsigned long)>& drive) {
        SetupOptions options;
        options.data_dir = root_ / "data" / "helper";
        options.port = 0;
        options.announce = false;
        options.first_show_delay = 100ms;
        options.secrets = std::make_shared<FakeSecretStore>();
        options.volume = std::make_shared<FakeVolume>();
        options.apps = std::make_shared<FakeApps>();
        options.input_thread = [](InputReceiver rx) {
            while (rx.recv()) {
            }
        };
        options.log = [](std::string_view) {};
        std::thread driver;
        const int code = run_desktop(std::move(options), [&](DesktopShell& shell) {
            auto window = shell.desktop->main_window();
            const unsigned long xid = test::xid_of(window->gtk_window());
            driver = std::thread([&drive, xid, window, desktop = shell.desktop.get()] {
                drive(*desktop, *window, xid);
                desktop->exit(0);
            });
        });
        driver.join();
        return code;
    }

    static test::Xvfb* xvfb_;
    std::unique_ptr<test::DbusBus> bus_;
    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::string>> env_;
};

test::Xvfb* PopoverDesktop::xvfb_ = nullptr;

// A panel at the top and a tray that has not told where its icon is (the pointer never
// reached it): the popover that opens by itself at start goes to the work area's top-right
// corner, beside the panel, 8 pixels inside, and grows downwards with its page.
TEST_F(PopoverDesktop, WithAPanelAtTheTopAndNoIconPositionThePopoverOpensInTheTopRightCorner) {
    WindowManager wm(env_);
    ASSERT_TRUE(wm.ready());
    test::X11Panel panel(kScreenWidth, kPanelDepth);
    ASSERT_TRUE(panel.shown());
    const std::array<long, 4> work{0, kPanelDepth, kScreenWidth, kScreenHeight - kPanelDepth};
    ASSERT_TRUE(poll_until([&] { return test::work_area() == work; })) << test::run_tool({"xprop", "-root", "_NET_WORKAREA"})->out;
    auto host = test::FakeTrayHost::start(bus_->address());
    ASSERT_TRUE(host);

    const int code = run_helper([&](GtkDesktop& desktop, GtkPopoverWindow&, unsigned long xid) {
        ASSERT_EQ(host->wait_for_registrations(1).size(), 1u);
        const bool placed = settles(xid, [](const test::WindowGeometry& g) {
            return g.viewable && g.x + g.width == kScreenWidth - 8 && g.y == kPanelDepth + 8;
        });
        const auto at = test::window_geometry(xid);
        EXPECT_TRUE(placed) << "at " << at.x << ", " << at.y << " size " << at.width << " x " << at.height;
        EXPECT_NE(x_property(xid, "_NET_WM_STATE").find("SKIP_TASKBAR"), std::string::npos);
        EXPECT_TRUE(save_painted(desktop, "top-panel.png", at)) << "see test-artifacts/popover/top-panel.png";
    });
    EXPECT_EQ(code, 0);
}

// No tray: the window is a normal one with a title bar; dragging the title bar moves it, and
// closing it minimises it (the helper stays, in the task list).
TEST_F(PopoverDesktop, WithoutATrayTheWindowHasATitleBarThatMovesItAndClosingMinimisesIt) {
    WindowManager wm(env_);
    ASSERT_TRUE(wm.ready());
    const int code = run_helper([&](GtkDesktop& desktop, GtkPopoverWindow& window, unsigned long xid) {
        // Shown, with its page loaded and the window fitted to it.
        ASSERT_TRUE(poll_until([&] {
            return on_loop(desktop, [&] {
                WebKitWebView* view = window.web_view();
                return !webkit_web_view_is_loading(view) && webkit_web_view_get_estimated_load_progress(view) == 1.0;
            });
        }));
        ASSERT_TRUE(settles(xid, [](const test::WindowGeometry& g) { return g.viewable; }));
        const auto frame = test::frame_extents(xid);
        ASSERT_TRUE(frame);
        const long title = (*frame)[2];
        EXPECT_GT(title, 10) << "no title bar: frame " << (*frame)[0] << ", " << (*frame)[1] << ", " << title << ", "
                             << (*frame)[3];
        EXPECT_TRUE(save_painted(desktop, "normal-window.png", test::window_geometry(xid)))
            << "see test-artifacts/popover/normal-window.png";
        // Inside the work area, title bar and all.
        const auto before = test::window_geometry(xid);
        EXPECT_GE(before.y - title, 8);
        EXPECT_LE(before.y + before.height + (*frame)[3], kScreenHeight - 8);
        EXPECT_LE(before.x + before.width + (*frame)[1], kScreenWidth - 8);

        // Drag the title bar 200 pixels left and 50 down, at a hand's pace: the window
        // manager takes the press before the pointer moves on.
        const int grab_x = before.x + 60, grab_y = before.y - static_cast<int>(title) / 2;
        ASSERT_TRUE(test::run_tool({"xdotool", "mousemove", "--sync", std::to_string(grab_x), std::to_string(grab_y),
                                    "sleep", "0.2", "mousedown", "1", "sleep", "0.2", "mousemove", "--sync",
                                    std::to_string(grab_x - 100), std::to_string(grab_y + 25), "sleep", "0.2",
                                    "mousemove", "--sync", std::to_string(grab_x - 200), std::to_string(grab_y + 50),
                                    "sleep", "0.2", "mouseup", "1"}));
        EXPECT_TRUE(settles(xid, [&](const test::WindowGeometry& g) {
            return g.x == before.x - 200 && g.y == before.y + 50;
        })) << "at " << test::window_geometry(xid).x << ", " << test::window_geometry(xid).y;

        // Closing it from its title bar's close button (a close request) minimises it.
        test::send_close_request(xid);
        EXPECT_TRUE(poll_until([&] {
            return x_property(xid, "WM_STATE").find("window state: Iconic") != std::string::npos;
        })) << x_property(xid, "WM_STATE");
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace mirovane
