#pragma once
// What tests of the whole helper on a GTK desktop share: one Xvfb for the test process (GTK
// stays on the display it first opened); for each test a session bus, private home and XDG
// folders and the environment naming them, set in this process too; the helper run in this
// process with fakes for the machine's services; openbox as the window manager; and looks
// at the screen through the X server.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop_shell/desktop_shell.h"
#include "support/dbus_bus.h"
#include "support/xvfb.h"
#include "x11_tools.h"

namespace mirovane::test {

inline constexpr int kScreenWidth = 1280, kScreenHeight = 800;

// The running helper, as a test drives it from a thread of its own. No owners: the window
// must go on the event-loop thread when the helper ends.
struct RunningHelper {
    GtkDesktop& desktop;
    GtkPopoverWindow& window;
    unsigned long xid;  // the window's
    Popover& popover;
};

class GtkDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // The helper's options in this test's folders: any free port, not announced, fake
    // secrets, volume and apps, input taken and dropped.
    SetupOptions helper_options() const;
    // Runs the helper in this process; once it is set up, `drive` runs on a thread of its
    // own and the helper ends after it with code 0. The helper's exit code.
    static int run_helper(SetupOptions options, const std::function<void(const RunningHelper&)>& drive);
    // The environment of the helper started as a program: PATH and LANG, then the test's.
    std::vector<std::string> program_env() const;

    static Xvfb* xvfb_;
    std::unique_ptr<DbusBus> bus_;
    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::string>> env_;
};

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
bool settles(unsigned long xid, const std::function<bool(const WindowGeometry&)>& wanted);

// Keeps a picture of the screen as test-artifacts/`name` once `area` of it is painted (three
// colours or more, also in its top `top` rows when that is not 0) and two captures a
// quarter of a second apart agree; false when that does not happen in time.
bool save_painted(GtkDesktop& desktop, const std::string& name, const WindowGeometry& area, int top = 0);

// A property of an X window as xprop prints it; empty when xprop cannot run.
std::string x_property(unsigned long xid, const char* name);

// openbox on the test's display, as the desktop's window manager; ended with the test.
class WindowManager {
public:
    explicit WindowManager(const std::vector<std::pair<std::string, std::string>>& env);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    // Whether it runs and manages the screen.
    bool ready() const;

private:
    pid_t pid_ = -1;
};

}  // namespace mirovane::test
