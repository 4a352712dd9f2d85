/*
 * Sets up the whole-helper GTK tests: one Xvfb per suite, and for each test a session bus, private
 * folders and an environment naming them. It runs the helper in this process while a separate
 * thread drives it, and starts openbox on request. Screen state is read by polling window
 * geometry, screen captures and xprop output.
 */
#include "support/gtk_desktop_test.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/fake/fake_apps.h"
#include "platform/fake/fake_secret_store.h"
#include "platform/fake/fake_volume.h"
#include "platform/linux/gtk/gtk_popover_window.h"
#include "support/environment.h"
#include "support/poll.h"
#include "support/run_tool.h"
#include "support/spawn_reading_fd.h"

namespace mirovane::test {

using namespace std::chrono_literals;

// Owned by the suite: made in SetUpTestSuite and deleted in TearDownTestSuite. It stays null when
// Xvfb could not start, which SetUp checks.
Xvfb* GtkDesktopTest::xvfb_ = nullptr;

void GtkDesktopTest::SetUpTestSuite() { xvfb_ = Xvfb::start(kScreenWidth, kScreenHeight).release(); }

void GtkDesktopTest::TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
}

void GtkDesktopTest::SetUp() {
    bus_ = DbusBus::start(DbusBus::Kind::SessionWithoutServices);
    if (!xvfb_ || !bus_) SKIP_OR_FAIL_ON_CI("no Xvfb or dbus-daemon");
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The name joins suite, process id and test name, e.g. "mirovane-Popup-4242-Opens", so tests
    // and parallel test processes never share folders. remove_all clears leftovers from an earlier
    // run that had the same pid.
    root_ = std::filesystem::temp_directory_path() /
            ("mirovane-" + std::string(test->test_suite_name()) + "-" + std::to_string(::getpid()) + "-" + test->name());
    std::filesystem::remove_all(root_);
    for (const char* dir : {"home", "config", "data", "cache", "state", "runtime"})
        std::filesystem::create_directories(root_ / dir);
    // Owner-only access, as the XDG base directory spec requires of XDG_RUNTIME_DIR.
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
    // Overwrites existing values so GTK and GIO in this process use the test's display, bus and
    // folders.
    for (const auto& [name, value] : env_) ::setenv(name.c_str(), value.c_str(), 1);
}

void GtkDesktopTest::TearDown() {
    if (!root_.empty()) std::filesystem::remove_all(root_);
}

SetupOptions GtkDesktopTest::helper_options() const {
    SetupOptions options;
    options.data_dir = root_ / "data" / "helper";
    options.port = 0;
    options.announce = false;
    options.secrets = std::make_shared<FakeSecretStore>();
    options.volume = std::make_shared<FakeVolume>();
    options.apps = std::make_shared<FakeApps>();
    // Drains the receiver until recv reports the end, so input is taken without acting on it.
    options.input_thread = [](InputReceiver rx) {
        while (rx.recv()) {
        }
    };
    return options;
}

int GtkDesktopTest::run_helper(SetupOptions options, const std::function<void(const RunningHelper&)>& drive) {
    std::thread driver;
    // The callback runs once the desktop is set up. The driver thread gets its own copy of
    // RunningHelper, whose references stay valid until exit(0) lets run_desktop return, and only
    // then is the driver joined.
    const int code = run_desktop(std::move(options), [&](DesktopShell& shell) {
        GtkPopoverWindow& window = *shell.desktop->main_window();
        const RunningHelper helper{*shell.desktop, window, xid_of(window.gtk_window()), *shell.popover};
        driver = std::thread([&drive, helper] {
            drive(helper);
            helper.desktop.exit(0);
        });
    });
    driver.join();
    return code;
}

std::vector<std::string> GtkDesktopTest::program_env() const {
    std::vector<std::string> env;
    // Only PATH and LANG are inherited, and only when they are set; the test's own values follow.
    for (const char* inherited : {"PATH", "LANG"})
        if (const char* value = std::getenv(inherited)) env.push_back(std::string(inherited) + "=" + value);
    for (const auto& [name, value] : env_) env.push_back(name + "=" + value);
    return env;
}

// Counts consecutive polls whose x, y, height and visibility equal the previous poll's; width is
// not compared. Success needs 12 such polls in a row while wanted holds, so a window that moves at
// poll 5 restarts the count from 0.
bool settles(unsigned long xid, const std::function<bool(const WindowGeometry&)>& wanted) {
    WindowGeometry last;
    int same = 0;
    return poll_until([&] {
        const auto g = window_geometry(xid);
        same = (g.x == last.x && g.y == last.y && g.height == last.height && g.viewable == last.viewable) ? same + 1 : 0;
        last = g;
        return same >= 12 && wanted(g);
    });
}

bool save_painted(GtkDesktop& desktop, const std::string& name, const WindowGeometry& area, int top) {
    const auto file = std::filesystem::path(MIROVANE_BINARY_DIR) / "test-artifacts" / name;
    std::filesystem::create_directories(file.parent_path());
    std::string previous;
    return poll_until([&] {
        // Each try waits 230 ms first, so captures compared with each other are at least that far
        // apart.
        std::this_thread::sleep_for(230ms);
        // The capture runs on the event-loop thread, where GDK may be used.
        return on_loop(desktop, [&] {
            GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), 0, 0, kScreenWidth, kScreenHeight);
            if (!shot) return false;
            const bool painted = colours_in(shot, area.x, area.y, area.width, area.height) >= 3 &&
                                 (top == 0 || colours_in(shot, area.x, area.y, area.width, top) >= 3);
            std::string pixels(reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(shot)),
                               gdk_pixbuf_get_byte_length(shot));
            // Settling needs two byte-identical captures in a row with the area painted. The first
            // capture never settles, because previous starts empty.
            const bool settled = painted && pixels == previous;
            previous = std::move(pixels);
            // Every capture is saved over the last, so the file holds the latest screen even when
            // the wait fails.
            gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr);
            g_object_unref(shot);
            return settled;
        });
    });
}

std::string x_property(unsigned long xid, const char* name) {
    auto run = run_tool({"xprop", "-id", std::to_string(xid), name});
    return run ? run->out : std::string();
}

WindowManager::WindowManager(const std::vector<std::pair<std::string, std::string>>& env) {
    std::vector<std::string> vars;
    for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
    // openbox gets only the given variables as its environment; --sm-disable keeps it from
    // contacting a session manager.
    pid_ = spawn_daemon({"/usr/bin/openbox", "--sm-disable"}, vars);
}

WindowManager::~WindowManager() {
    if (pid_ > 0) end_daemon(pid_);
}

bool WindowManager::ready() const {
    // openbox names its theme early in its start and publishes the work area just before it
    // takes over the windows already there, so a panel mapped after both is one it counts;
    // its check window says it manages the screen.
    auto root_has = [](const char* name, const char* mark) {
        auto run = run_tool({"xprop", "-root", name});
        return run && run->out.find(mark) != std::string::npos;
    };
    // A failed spawn leaves pid_ at -1 and answers false without polling.
    return pid_ > 0 && poll_until([&] {
               return root_has("_OB_THEME", " = ") && root_has("_NET_WORKAREA", " = ") &&
                      root_has("_NET_SUPPORTING_WM_CHECK", "window id");
           });
}

}  // namespace mirovane::test
