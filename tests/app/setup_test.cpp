// The setup sequence on the headless desktop with fake services: what it registers, the
// order of the steps one can observe from outside, and what an unresolvable data folder
// leaves behind.
#include "app/setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <future>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ble_peripheral/fake/fake_peripheral.h"
#include "core/shutdown.h"
#include "discovery/announce.h"
#include "desktop/headless_desktop.h"
#include "platform/fake/fake_apps.h"
#include "platform/fake/fake_net_interfaces.h"
#include "platform/fake/fake_secret_store.h"
#include "platform/fake/fake_tray.h"
#include "platform/fake/fake_volume.h"
#include "platform/popover_window.h"
#include "state/app_state.h"
#include "startup/crash_log.h"
#include "state/device_store.h"
#include "state/identity_store.h"
#include "support/read_file.h"
#include "tray/tray_setup.h"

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
std::string registered(const App& app) {
    std::string out;
    auto note = [&](bool present, const char* name) {
        if (present) out += out.empty() ? name : std::string(",") + name;
    };
    note(app.managed.state != nullptr, "AppState");
    note(app.managed.host != nullptr, "HostInfo");
    note(app.managed.tray_rect != nullptr, "TrayRect");
    note(app.managed.discovery != nullptr, "Discovery");
    note(app.managed.ble != nullptr, "BleControl");
    return out;
}

class RecordingSecrets : public FakeSecretStore {
public:
    RecordingSecrets(std::shared_ptr<Recorder> rec, const App& app) : rec_(std::move(rec)), app_(app) {}
    SecretLookup read(std::string_view service, std::string_view user) override {
        rec_->add("identity [" + registered(app_) + "]");
        return FakeSecretStore::read(service, user);
    }

private:
    std::shared_ptr<Recorder> rec_;
    const App& app_;
};

class RecordingPopover : public Popover {
public:
    explicit RecordingPopover(std::shared_ptr<Recorder> rec) : rec_(std::move(rec)) {}
    void show_near_tray() override { rec_->add("show"); }
    void fit_height(double) override {}

private:
    std::shared_ptr<Recorder> rec_;
};

// The tray step, seen from the tray: when it ran and what was registered by then.
class RecordingTray : public FakeTray {
public:
    RecordingTray(std::shared_ptr<Recorder> rec, const App& app) : rec_(std::move(rec)), app_(app) {}
    Result<TrayHost> build(const TraySpec& spec, MenuHandler on_menu, EventHandler on_event) override {
        rec_->add("tray [" + registered(app_) + "]");
        return FakeTray::build(spec, std::move(on_menu), std::move(on_event));
    }

private:
    std::shared_ptr<Recorder> rec_;
    const App& app_;
};

// Each check is a step; there is never an update.
class RecordingUpdater : public Updater {
public:
    explicit RecordingUpdater(std::shared_ptr<Recorder> rec) : rec_(std::move(rec)) {}
    boost::asio::awaitable<Result<std::optional<UpdateRelease>>> check() override {
        rec_->add("update check");
        co_return std::optional<UpdateRelease>{};
    }
    boost::asio::awaitable<Result<bool>> install(UpdateRelease) override { co_return false; }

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
        clear_exit_request();  // setup's request refers to this test's desktop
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
        auto secrets = std::make_shared<RecordingSecrets>(rec_, *app_);
        // The key paired phones know.
        secrets->put(std::string(kAppIdentifier), std::string(kIdentityUser), std::vector<std::uint8_t>(32, 3));
        o.secrets = secrets;
        o.volume = std::make_shared<FakeVolume>();
        o.apps = std::make_shared<FakeApps>();
        // Detached: it outlives the test, so it holds only the recorder.
        o.input_thread = [rec = rec_](InputReceiver rx) {
            rec->add("input thread");
            while (rx.recv()) {
            }
        };
        o.check_crash_log = [this, crashed_in_bluetooth] {
            rec_->add("crash log [" + registered(*app_) + "]");
            return crashed_in_bluetooth;
        };
        o.log = [rec = rec_](std::string_view line) { rec->add("log: " + std::string(line)); };
        // A computer without a Bluetooth adapter.
        auto radio = ble_peripheral::FakeRadio::create();
        radio->fail(ble_peripheral::FakeOp::Open, ble_peripheral::layer_error("no Bluetooth adapter"));
        o.ble_opener = radio->opener();
        o.on_listening = [this](std::uint16_t) { rec_->add("listening [" + registered(*app_) + "]"); };
        o.tray = tray_;
        return o;
    }

    // First, so it goes last: the state below posts to its executors as it goes.
    SharedRuntime runtime_{2, 1};
    std::filesystem::path dir_;
    std::shared_ptr<Recorder> rec_ = std::make_shared<Recorder>();
    HeadlessDesktop desktop_;
    AppHandle app_ = std::make_shared<App>();
    std::shared_ptr<RecordingTray> tray_ = std::make_shared<RecordingTray>(rec_, *app_);
};

TEST_F(SetupTest, StepsRunInOrderAndTheStateIsRegistered) {
    ASSERT_TRUE(setup(desktop_, app_, runtime_, options(false)).ok());

    // Synchronous steps, with what was registered when each ran.
    auto steps = rec_->steps();
    std::erase_if(steps, [](const std::string& s) { return s == "input thread" || s == "show" || s.rfind("log:", 0) == 0; });
    EXPECT_EQ(steps, (std::vector<std::string>{"crash log []", "identity [AppState,HostInfo,TrayRect]",
                                               "listening [AppState,HostInfo,TrayRect]",
                                               "tray [AppState,HostInfo,TrayRect,BleControl]"}));
    ASSERT_TRUE(tray_->spec);
    EXPECT_EQ(tray_->spec->id, "tray");
    EXPECT_EQ(registered(*app_), "AppState,HostInfo,TrayRect,BleControl");

    auto state = app_->managed.state;
    auto snap = state->snapshot();
    EXPECT_EQ(snap.code.size(), 6u);
    EXPECT_TRUE(snap.enabled && snap.wifi_enabled && snap.apps_enabled);
    EXPECT_EQ(state->devices_path(), dir_ / kDevicesFileName);
    EXPECT_EQ(app_->managed.host->ip, "192.168.1.20");

    // The input thread runs; Bluetooth without an adapter reports itself unavailable; with
    // no phone paired the popover opens by itself.
    EXPECT_TRUE(rec_->wait_for("input thread"));
    EXPECT_TRUE(rec_->wait_for("show"));
    EXPECT_TRUE(rec_->wait_for("log: bluetooth unavailable: no Bluetooth adapter"));
    EXPECT_EQ(state->snapshot().ble_status, "unavailable");
}

// The App handle outlives the desktop: "Quit" or an update's restart that comes after the
// desktop's run has ended must not reach the desktop.
TEST_F(SetupTest, TheAppControlReachesTheDesktopOnlyWhileItRuns) {
    ASSERT_TRUE(setup(desktop_, app_, runtime_, options(false)).ok());
    auto control = app_->services.control;
    ASSERT_TRUE(control);
    clear_exit_request();  // what the program entry does when the desktop's run ends
    control->exit(3);
    control->restart();
    EXPECT_TRUE(desktop_.run_until([] { return true; })) << "an exit reached the ended desktop";

    // While it runs, the control ends it.
    set_exit_request([this](int code) { desktop_.exit(code); });
    control->exit(3);
    EXPECT_FALSE(desktop_.run_until([] { return true; }));
}

TEST_F(SetupTest, BluetoothCrashStartsItOffAndAPairedPhoneOpensNothing) {
    {
        AppState previous(dir_ / kDevicesFileName, {});
        ASSERT_TRUE(previous.add_device("Pixel 8", "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=").ok());
    }
    auto ended = setup(desktop_, app_, runtime_, options(true));
    ASSERT_TRUE(ended.ok()) << ended.error();
    EXPECT_EQ(*ended, SetupEnd::Started);
    auto snap = app_->managed.state->snapshot();
    EXPECT_EQ(snap.devices.size(), 1u);
    EXPECT_FALSE(snap.ble_enabled);
    EXPECT_EQ(snap.ble_status, "starting");  // the Bluetooth task waits to be switched on
    // The first show would have been started at once (delay 0); give it time to appear.
    EXPECT_FALSE(rec_->wait_for("show", 200ms));
}

TEST_F(SetupTest, AnExceptionOnTheInputThreadEndsOnlyThatThreadWithACrashLogEntry) {
    const char* xdg = std::getenv("XDG_STATE_HOME");
    const std::string saved_xdg = xdg ? xdg : "";
    ::setenv("XDG_STATE_HOME", dir_.c_str(), 1);
    PanicHook saved_hook = take_panic_hook();
    set_panic_hook(crash_log_hook([rec = rec_](const PanicInfo& info) { rec->add("panic: " + info.message); }));

    auto o = options(false);
    o.input_thread = [](InputReceiver) { throw std::runtime_error("input backend gone"); };
    const bool set_up = setup(desktop_, app_, runtime_, std::move(o)).ok();
    const bool reported = rec_->wait_for("panic: input backend gone");
    // The rest of the helper goes on: the runtime still runs tasks, the state answers.
    std::promise<bool> ran;
    boost::asio::post(runtime_.executor(), [&ran] { ran.set_value(true); });
    const bool runtime_alive = ran.get_future().wait_for(5s) == std::future_status::ready;

    set_panic_hook(saved_hook);
    if (xdg) ::setenv("XDG_STATE_HOME", saved_xdg.c_str(), 1); else ::unsetenv("XDG_STATE_HOME");

    ASSERT_TRUE(set_up);
    ASSERT_TRUE(reported);
    EXPECT_TRUE(runtime_alive);
    EXPECT_EQ(app_->managed.state->snapshot().code.size(), 6u);
    const std::string log = test::read_file(dir_ / "Mirovane Helper" / "crash.log");
    EXPECT_TRUE(log.starts_with("[")) << log;
    // A compiler cache may leave the location relative to the build folder, so only its end counts.
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(\] v0\.1\.0 panicked at [^\n]*\bsrc/app/setup\.cpp:\d+:\d+:\n)"))) << log;
    EXPECT_NE(log.find(":\ninput backend gone\n"), std::string::npos) << log;
}

TEST_F(SetupTest, WithoutATrayHostThePopoverOpensAtStartEvenWithAPairedPhone) {
    {
        AppState previous(dir_ / kDevicesFileName, {});
        ASSERT_TRUE(previous.add_device("Pixel 8", "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=").ok());
    }
    tray_->host = TrayHost::Missing;
    ASSERT_TRUE(setup(desktop_, app_, runtime_, options(false)).ok());
    EXPECT_TRUE(rec_->wait_for("show"));
    const auto steps = rec_->steps();
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "log: " + std::string(kNoTrayHostLine)), 1);
}

TEST_F(SetupTest, OnlyTheReleaseOfALeftClickOnTheIconStartsAnUpdateCheck) {
    app_->services.updater = std::make_shared<RecordingUpdater>(rec_);
    ASSERT_TRUE(setup(desktop_, app_, runtime_, options(false)).ok());
    const std::array<double, 4> icon{1200, 790, 1, 1};
    tray_->send({TrayEvent::Kind::Click, TrayButton::Right, ButtonState::Up, icon});
    tray_->send({TrayEvent::Kind::Click, TrayButton::Left, ButtonState::Down, icon});
    tray_->choose("pair");
    tray_->send({TrayEvent::Kind::Click, TrayButton::Left, ButtonState::Up, icon});
    ASSERT_TRUE(rec_->wait_for("update check"));
    const auto steps = rec_->steps();
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "update check"), 1);
}

TEST_F(SetupTest, ATrayIconThatCannotBeBuiltFailsSetup) {
    tray_->fail = "cannot offer the tray icon on the session bus: refused";
    auto result = setup(desktop_, app_, runtime_, options(false));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "cannot offer the tray icon on the session bus: refused");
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
    EXPECT_EQ(registered(*app_), "");
    EXPECT_TRUE(rec_->steps().empty());
}

// Steps that ran after the identity step.
bool later_steps_ran(const std::vector<std::string>& steps) {
    return std::any_of(steps.begin(), steps.end(), [](const std::string& s) {
        return s.starts_with("listening") || s.starts_with("tray") || s == "input thread";
    });
}

TEST_F(SetupTest, AStoredKeyThatStaysLockedEndsTheStartWithItsLineAndCodeOne) {
    auto o = options(false);
    auto secrets = std::static_pointer_cast<FakeSecretStore>(o.secrets);
    secrets->put(std::string(kAppIdentifier), std::string(kIdentityUser), std::vector<std::uint8_t>(32, 9));
    secrets->set_locked(true, FakeSecretStore::PromptAnswer(false));  // the user dismisses the prompt
    o.key_store_may_prompt = true;
    auto ended = setup(desktop_, app_, runtime_, std::move(o));
    ASSERT_TRUE(ended.ok()) << ended.error();
    EXPECT_EQ(*ended, SetupEnd::Exiting);
    EXPECT_EQ(desktop_.run(AppConfig{}).value(), 1);
    const auto steps = rec_->steps();
    EXPECT_EQ(std::count(steps.begin(), steps.end(),
                         "log: The keyring that holds the helper's key stayed locked. Unlock it and start the helper "
                         "again."),
              1);
    EXPECT_FALSE(later_steps_ran(steps));
    EXPECT_EQ(secrets->writes(), 0);
}

// The unlock prompt may wait for as long as the user takes: meanwhile the desktop keeps
// running its events, and an exit (a stop signal) ends the wait and the start.
TEST_F(SetupTest, WhileTheUnlockPromptWaitsTheDesktopRunsItsEventsAndAnExitEndsTheStart) {
    auto o = options(false);
    auto secrets = std::static_pointer_cast<FakeSecretStore>(o.secrets);
    secrets->put(std::string(kAppIdentifier), std::string(kIdentityUser), std::vector<std::uint8_t>(32, 9));
    secrets->set_locked(true);  // the prompt is never answered
    o.key_store_may_prompt = true;
    std::thread user([&] {
        secrets->wait_for_prompt();
        desktop_.post([rec = rec_] { rec->add("event during the wait"); });
        (void)rec_->wait_for("event during the wait");
        desktop_.exit(0);
    });
    auto ended = setup(desktop_, app_, runtime_, std::move(o));
    user.join();
    const auto steps = rec_->steps();
    ASSERT_TRUE(ended.ok()) << ended.error();
    EXPECT_EQ(*ended, SetupEnd::Exiting);
    EXPECT_NE(std::find(steps.begin(), steps.end(), "event during the wait"), steps.end());
    EXPECT_FALSE(later_steps_ran(steps));
    EXPECT_EQ(desktop_.run(AppConfig{}).value(), 0);
    EXPECT_EQ(secrets->writes(), 0);
}

// A paired phone knows the key the store holds: a store that cannot be reached is waited
// for, then the start ends with its line and code 1. No key is made meanwhile.
TEST_F(SetupTest, APairedPhoneAndAKeyStoreThatCannotBeReachedEndTheStartWithoutANewKey) {
    {
        AppState previous(dir_ / kDevicesFileName, {});
        ASSERT_TRUE(previous.add_device("Pixel 8", "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=").ok());
    }
    auto o = options(false);
    auto secrets = std::static_pointer_cast<FakeSecretStore>(o.secrets);
    secrets->set_read_error("The name org.freedesktop.secrets was not provided by any .service files");
    o.key_store_patience = 200ms;
    auto ended = setup(desktop_, app_, runtime_, std::move(o));
    ASSERT_TRUE(ended.ok()) << ended.error();
    EXPECT_EQ(*ended, SetupEnd::Exiting);
    EXPECT_EQ(desktop_.run(AppConfig{}).value(), 1);
    const auto steps = rec_->steps();
    EXPECT_EQ(std::count(steps.begin(), steps.end(),
                         "log: The keyring that holds the helper's key cannot be reached (The name "
                         "org.freedesktop.secrets was not provided by any .service files), and the paired phone needs "
                         "that key. Make sure the keyring runs, then start the helper again."),
              1);
    EXPECT_FALSE(later_steps_ran(steps));
    EXPECT_FALSE(std::filesystem::exists(dir_ / kIdentityFileName));
    EXPECT_EQ(secrets->writes(), 0);
}

}  // namespace
}  // namespace mirovane
