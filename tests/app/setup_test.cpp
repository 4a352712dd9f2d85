// The setup sequence on the headless desktop with fake services: what it registers, the
// order of the steps one can observe from outside, and what an unresolvable data folder
// leaves behind.
#include "app/setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "discovery/announce.h"
#include "platform/fake/fake_apps.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_net_interfaces.h"
#include "platform/fake/fake_secret_store.h"
#include "platform/fake/fake_volume.h"
#include "platform/popover_window.h"
#include "state/app_state.h"
#include "state/device_store.h"

namespace mirovane {
namespace {

using namespace std::chrono_literals;

// Steps in the order they were seen, from any thread.
class Recorder {
public:
    void add(std::string step) {
        std::lock_guard lock(mutex_);
        steps_.push_back(std::move(step));
        changed_.notify_all();
    }
    bool wait_for(const std::string& step, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return std::find(steps_.begin(), steps_.end(), step) != steps_.end(); });
    }
    std::vector<std::string> steps() {
        std::lock_guard lock(mutex_);
        return steps_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> steps_;
};

// The managed state registered so far, in setup's order of registration.
std::string registered(const DesktopApp& desktop) {
    std::string out;
    auto note = [&](bool present, const char* name) {
        if (present) out += out.empty() ? name : std::string(",") + name;
    };
    note(desktop.state<AppState>() != nullptr, "AppState");
    note(desktop.state<HostInfo>() != nullptr, "HostInfo");
    note(desktop.state<TrayRect>() != nullptr, "TrayRect");
    note(desktop.state<Discovery>() != nullptr, "Discovery");
    note(desktop.state<BleControl>() != nullptr, "BleControl");
    return out;
}

class RecordingSecrets : public FakeSecretStore {
public:
    RecordingSecrets(std::shared_ptr<Recorder> rec, const DesktopApp& desktop) : rec_(std::move(rec)), desktop_(desktop) {}
    SecretLookup read(std::string_view service, std::string_view user) override {
        rec_->add("identity [" + registered(desktop_) + "]");
        return FakeSecretStore::read(service, user);
    }

private:
    std::shared_ptr<Recorder> rec_;
    const DesktopApp& desktop_;
};

class RecordingPopover : public PopoverWindow {
public:
    explicit RecordingPopover(std::shared_ptr<Recorder> rec) : rec_(std::move(rec)) {}
    void show_near_tray() override { rec_->add("show"); }
    void fit_height(double) override {}

private:
    std::shared_ptr<Recorder> rec_;
};

class SetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("mirovane-setup-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        app_->services.popover = std::make_shared<RecordingPopover>(rec_);
    }
    void TearDown() override {
        runtime_.stop();
        std::filesystem::remove_all(dir_);
    }

    SetupOptions options(bool crashed_in_bluetooth, bool with_data_dir = true) {
        SetupOptions o;
        if (with_data_dir) o.data_dir = dir_;
        o.port = 0;
        o.announce = false;
        o.first_show_delay = 0ms;
        NetInterface eth{.name = "eth0", .address = *parse_ipv4("192.168.1.20"), .prefix_len = 24, .up = true,
                         .running = true, .default_route = true};
        o.net = std::make_shared<FakeNetInterfaces>(std::vector<NetInterface>{eth}, std::nullopt);
        o.secrets = std::make_shared<RecordingSecrets>(rec_, desktop_);
        o.volume = std::make_shared<FakeVolume>();
        o.apps = std::make_shared<FakeApps>();
        // Detached: it outlives the test, so it holds only the recorder.
        o.input_thread = [rec = rec_](InputReceiver rx) {
            rec->add("input thread");
            while (rx.recv()) {
            }
        };
        o.check_crash_log = [this, crashed_in_bluetooth] {
            rec_->add("crash log [" + registered(desktop_) + "]");
            return crashed_in_bluetooth;
        };
        o.log = [rec = rec_](std::string_view line) { rec->add("log: " + std::string(line)); };
        o.on_listening = [this](std::uint16_t) { rec_->add("listening [" + registered(desktop_) + "]"); };
        return o;
    }

    std::filesystem::path dir_;
    std::shared_ptr<Recorder> rec_ = std::make_shared<Recorder>();
    HeadlessDesktop desktop_;
    AppHandle app_ = std::make_shared<App>();
    SharedRuntime runtime_{2, 1};
};

TEST_F(SetupTest, StepsRunInOrderAndTheStateIsRegistered) {
    ASSERT_TRUE(setup(desktop_, app_, runtime_, options(false)).ok());

    // Synchronous steps, with what was registered when each ran.
    auto steps = rec_->steps();
    std::erase_if(steps, [](const std::string& s) { return s == "input thread" || s == "show" || s.rfind("log:", 0) == 0; });
    EXPECT_EQ(steps, (std::vector<std::string>{"crash log []", "identity [AppState,HostInfo,TrayRect]",
                                               "listening [AppState,HostInfo,TrayRect]"}));
    EXPECT_EQ(registered(desktop_), "AppState,HostInfo,TrayRect,BleControl");
    EXPECT_EQ(app_->managed.get<AppState>(), desktop_.state<AppState>());
    EXPECT_EQ(app_->managed.get<BleControl>(), desktop_.state<BleControl>());

    auto state = desktop_.state<AppState>();
    auto snap = state->snapshot();
    EXPECT_EQ(snap.code.size(), 6u);
    EXPECT_TRUE(snap.enabled && snap.wifi_enabled && snap.apps_enabled);
    EXPECT_EQ(state->devices_path(), dir_ / kDevicesFileName);
    EXPECT_EQ(desktop_.state<HostInfo>()->ip, "192.168.1.20");

    // The input thread runs; Bluetooth without an adapter reports itself unavailable; with
    // no phone paired the popover opens by itself.
    EXPECT_TRUE(rec_->wait_for("input thread"));
    EXPECT_TRUE(rec_->wait_for("show"));
    EXPECT_TRUE(rec_->wait_for("log: bluetooth unavailable: this build has no Bluetooth LE peripheral"));
    EXPECT_EQ(state->snapshot().ble_status, "unavailable");
}

TEST_F(SetupTest, BluetoothCrashStartsItOffAndAPairedPhoneOpensNothing) {
    {
        AppState previous(dir_ / kDevicesFileName, {});
        previous.add_device("Pixel 8", "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=");
    }
    ASSERT_TRUE(setup(desktop_, app_, runtime_, options(true)).ok());
    auto snap = desktop_.state<AppState>()->snapshot();
    EXPECT_EQ(snap.devices.size(), 1u);
    EXPECT_FALSE(snap.ble_enabled);
    EXPECT_EQ(snap.ble_status, "starting");  // the Bluetooth task waits to be switched on
    // The first show would have been started at once (delay 0); give it time to appear.
    EXPECT_FALSE(rec_->wait_for("show", 200ms));
}

TEST_F(SetupTest, UnresolvableDataFolderEndsSetupBeforeAnyState) {
    const char* home = std::getenv("HOME");
    const std::string saved_home = home ? home : "";
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const std::string saved_xdg = xdg ? xdg : "";
    ::unsetenv("HOME");
    ::unsetenv("XDG_DATA_HOME");
    auto result = setup(desktop_, app_, runtime_, options(false, false));
    if (home) ::setenv("HOME", saved_home.c_str(), 1);
    if (xdg) ::setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(registered(desktop_), "");
    EXPECT_TRUE(rec_->steps().empty());
}

}  // namespace
}  // namespace mirovane
