// Whether a Wayland display offers the wlroots backend's two managers: against compositors
// of the test's own that offer some of them, a missing display, and a headless sway.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server-core.h>
#include <wayland-server-protocol.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/input_injector.h"
#include "platform/linux/wlr/input_wlr.h"
#include "support/environment.h"
#include "support/headless_sway.h"

namespace mirovane {
namespace {

namespace fs = std::filesystem;

// Only the names matter to a client that binds: no requests are made on these.
const wl_interface kPointerManager = {"zwlr_virtual_pointer_manager_v1", 1, 0, nullptr, 0, nullptr};
const wl_interface kKeyboardManager = {"zwp_virtual_keyboard_manager_v1", 1, 0, nullptr, 0, nullptr};

// A compositor that offers a seat and the given globals, served on a thread of its own.
class FakeCompositor {
public:
    explicit FakeCompositor(std::vector<const wl_interface*> globals) : display_(wl_display_create()) {
        path_ = (fs::temp_directory_path() / ("mirovane-probe-" + std::to_string(getpid()) + "-" +
                                              std::to_string(reinterpret_cast<std::uintptr_t>(this))))
                    .string();
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        ::unlink(path_.c_str());
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0 ||
            wl_display_add_socket_fd(display_, fd) != 0) {
            ::close(fd);
            return;
        }
        globals.push_back(&wl_seat_interface);
        for (const wl_interface* g : globals) wl_global_create(display_, g, 1, const_cast<wl_interface*>(g), &bind_any);
        serving_ = std::thread([this] {
            wl_event_loop* loop = wl_display_get_event_loop(display_);
            while (!stop_) {
                wl_event_loop_dispatch(loop, 20);
                wl_display_flush_clients(display_);
            }
        });
    }
    ~FakeCompositor() {
        stop_ = true;
        if (serving_.joinable()) serving_.join();
        wl_display_destroy_clients(display_);
        wl_display_destroy(display_);
        ::unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    static void bind_any(wl_client* client, void* interface, std::uint32_t version, std::uint32_t id) {
        wl_resource_create(client, static_cast<const wl_interface*>(interface), static_cast<int>(version), id);
    }

    wl_display* display_;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::thread serving_;
};

TEST(WlrProbe, NeedsBothManagers) {
    struct Case {
        const char* name;
        std::vector<const wl_interface*> globals;
        bool offered;
    };
    const std::vector<Case> cases = {
        {"a seat alone", {}, false},
        {"no keyboard manager", {&kPointerManager}, false},
        {"no pointer manager", {&kKeyboardManager}, false},
        {"both", {&kPointerManager, &kKeyboardManager}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCompositor compositor(c.globals);
        EXPECT_EQ(wlr_input_offered(compositor.path().c_str()), c.offered);
    }
    EXPECT_FALSE(wlr_input_offered((fs::temp_directory_path() / "mirovane-no-such-display").c_str()));
}

TEST(WlrProbe, SwayOffersBoth) {
    if (!test::sway_installed()) SKIP_OR_FAIL_ON_CI("sway is not installed");
    auto sway = test::HeadlessSway::start();
    ASSERT_TRUE(sway);
    EXPECT_TRUE(wlr_input_offered(sway->display().c_str()));
}

}  // namespace
}  // namespace mirovane
