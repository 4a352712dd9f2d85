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
#include <string>
#include <vector>

#include "platform/linux/gtk/gtk_popover_window.h"
#include "support/environment.h"
#include "support/fake_tray_host.h"
#include "support/gtk_desktop_test.h"
#include "support/poll.h"
#include "support/run_tool.h"
#include "x11_panel.h"
#include "x11_tools.h"

namespace mirovane {
namespace {

using namespace std::chrono_literals;
using test::kScreenHeight;
using test::kScreenWidth;
using test::on_loop;
using test::poll_until;
using test::save_painted;
using test::settles;
using test::x_property;

constexpr int kPanelDepth = 30;

class PopoverDesktop : public test::GtkDesktopTest {
protected:
    void SetUp() override {
        GtkDesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!std::filesystem::exists("/usr/bin/openbox")) SKIP_OR_FAIL_ON_CI("openbox is missing: run scripts/install-deps --test");
    }

    // The helper with no phone paired (so its window shows itself shortly after start),
    // driven by `drive`; the exit code.
    int run_helper(const std::function<void(const test::RunningHelper&)>& drive) {
        SetupOptions options = helper_options();
        options.first_show_delay = 100ms;
        options.log = [](std::string_view) {};
        return GtkDesktopTest::run_helper(std::move(options), drive);
    }
};

// A panel at the top and a tray that has not told where its icon is (the pointer never
// reached it): the popover that opens by itself at start goes to the work area's top-right
// corner, beside the panel, 8 pixels inside, and grows downwards with its page.
TEST_F(PopoverDesktop, WithAPanelAtTheTopAndNoIconPositionThePopoverOpensInTheTopRightCorner) {
    test::WindowManager wm(env_);
    ASSERT_TRUE(wm.ready());
    test::X11Panel panel(kScreenWidth, kPanelDepth);
    ASSERT_TRUE(panel.shown());
    const std::array<long, 4> work{0, kPanelDepth, kScreenWidth, kScreenHeight - kPanelDepth};
    ASSERT_TRUE(poll_until([&] { return test::work_area() == work; })) << test::run_tool({"xprop", "-root", "_NET_WORKAREA"})->out;
    auto host = test::FakeTrayHost::start(bus_->address());
    ASSERT_TRUE(host);

    const int code = run_helper([&](const test::RunningHelper& helper) {
        const auto& [desktop, window, xid, popover] = helper;
        ASSERT_EQ(host->wait_for_registrations(1).size(), 1u);
        const bool placed = settles(xid, [](const test::WindowGeometry& g) {
            return g.viewable && g.x + g.width == kScreenWidth - 8 && g.y == kPanelDepth + 8;
        });
        const auto at = test::window_geometry(xid);
        EXPECT_TRUE(placed) << "at " << at.x << ", " << at.y << " size " << at.width << " x " << at.height;
        EXPECT_NE(x_property(xid, "_NET_WM_STATE").find("SKIP_TASKBAR"), std::string::npos);
        EXPECT_TRUE(save_painted(desktop, "popover/top-panel.png", at)) << "see test-artifacts/popover/top-panel.png";
    });
    EXPECT_EQ(code, 0);
}

// No tray: the window is a normal one with a title bar; dragging the title bar moves it, and
// closing it minimises it (the helper stays, in the task list).
TEST_F(PopoverDesktop, WithoutATrayTheWindowHasATitleBarThatMovesItAndClosingMinimisesIt) {
    test::WindowManager wm(env_);
    ASSERT_TRUE(wm.ready());
    const int code = run_helper([&](const test::RunningHelper& helper) {
        const auto& [desktop, window, xid, popover] = helper;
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
        EXPECT_TRUE(save_painted(desktop, "popover/normal-window.png", test::window_geometry(xid)))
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
