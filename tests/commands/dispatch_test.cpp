/*
 * Tests dispatch_command against an App wired to fake services, a per-test state directory and an
 * io_context that serves as the runtime. Each call dispatches one command, runs the runtime until
 * it is idle, and checks that exactly one answer came back, or none when the name is not handled.
 * The cases cover several things: the wording of argument rejections; how the switches reach the
 * state, the status and the service announcement; the pairing code and QR code; pending pair
 * answers; device removal when the disk is full; the Bluetooth control queue; and update installs
 * and checks. The injected monotonic clock `now_` lets tests move time by hand, and `ble_rx_`
 * holds the receiving end of the Bluetooth queue that set_bluetooth writes to.
 */
#include "commands/dispatch.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <optional>
#include <unistd.h>

#include "commands/qr_code.h"
#include "updates/update_check.h"
#include "platform/fake/fake_app_control.h"
#include "platform/fake/fake_net_interfaces.h"
#include "platform/fake/fake_popover_window.h"
#include "platform/fake/fake_system_settings.h"
#include "platform/fake/fake_updater.h"
#include "state/app_state.h"
#include "support/full_disk.h"
#include "state/host_info.h"

namespace mirovane {
namespace {

using nlohmann::json;

class DispatchTest : public ::testing::Test {
protected:
    // The directory name joins the process id and the test name, so concurrent test processes and
    // different tests never share state files. The monotonic clock reads `now_`, so code expiry
    // depends only on what a test adds to it. The Bluetooth receiver is kept in `ble_rx_` so tests
    // can read what was sent, or drop it to stand for an ended task.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("dispatch_test_" + std::to_string(getpid()) + "_" +
                                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        app_ = std::make_shared<App>();
        app_->runtime = io_.get_executor();
        app_->services.control = control_;
        app_->services.popover = popover_;
        app_->services.updater = updater_;
        app_->services.settings = settings_;
        app_->site_base = "https://example.test/mirovane";
        app_->lan_ip = [] { return std::string("192.168.1.20"); };
        app_->firewall_ok = [] { return true; };
        StateEnv env = StateEnv::system();
        env.monotonic_now = [this] { return now_; };
        state_ = std::make_shared<AppState>(dir_ / "devices.v2.json", std::vector<Device>{}, env);
        app_->managed.state = state_;
        app_->managed.host = std::make_shared<HostInfo>(HostInfo{"Study PC", "192.168.1.20", 47821});
        app_->managed.updates = updates_;
        auto [tx, rx] = make_async_queue<bool>(kBleControlCapacity);
        ble_rx_.emplace(std::move(rx));
        app_->managed.ble = std::make_shared<BleControl>(BleControl{std::move(tx)});
        app_->managed.announcement = std::make_shared<ServiceAnnouncement>(
            ServiceAnnouncement{[this] { announcements_.push_back("announce"); },
                                [this] { announcements_.push_back("withdraw"); }});
    }
    // Removes the state directory, including the devices file any command saved.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Dispatches and runs the runtime until idle; the answer, or nullopt when unhandled.
    std::optional<CommandAnswer> call(const std::string& name, json args = json::object()) {
        std::optional<CommandAnswer> answer;
        int answers = 0;
        // The return value tells whether the name is known. The callback counts answers so that a
        // second or a missing answer fails the test.
        const bool handled = dispatch_command(app_, CommandCall{name, std::move(args)}, [&](CommandAnswer a) {
            ++answers;
            answer.emplace(std::move(a));
        });
        // restart() is needed because a previous run() that ran out of work leaves the context
        // stopped. run() then finishes any task the command posted.
        io_.restart();
        io_.run();
        if (!handled) {
            EXPECT_EQ(answers, 0);
            return std::nullopt;
        }
        EXPECT_EQ(answers, 1) << name;
        return answer;
    }

    boost::asio::io_context io_;
    std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
    std::filesystem::path dir_;
    AppHandle app_;
    std::shared_ptr<AppState> state_;
    std::shared_ptr<Updates> updates_ = std::make_shared<Updates>();
    std::shared_ptr<FakeAppControl> control_ = std::make_shared<FakeAppControl>();
    std::shared_ptr<FakePopover> popover_ = std::make_shared<FakePopover>();
    std::shared_ptr<FakeUpdater> updater_ = std::make_shared<FakeUpdater>();
    std::shared_ptr<FakeSystemSettings> settings_ = std::make_shared<FakeSystemSettings>();
    std::optional<QueueReceiver<bool>> ble_rx_;
    std::vector<std::string> announcements_;
};

// A value of the wrong JSON type yields "invalid args … expected a <type>". An absent key, or args
// that are null altogether, yields "missing argument". A key that is present but null is a wrong
// type, as in set_bluetooth and remove_device. 1e300 still counts as a number.
TEST_F(DispatchTest, ArgumentRulesAndResults) {
    const struct {
        const char* name;
        json args;
        std::optional<std::string> ok;    // JSON text of the value
        std::optional<std::string> fails;  // rejection text
    } cases[] = {
        {"set_wifi", {{"enabled", false}}, "null", {}},
        {"set_wifi", {{"enabled", 0}}, {}, "invalid args `enabled` for command `set_wifi`: expected a boolean"},
        {"set_wifi", json::object(), {}, "missing argument `enabled` for command `set_wifi`"},
        {"set_wifi", nullptr, {}, "missing argument `enabled` for command `set_wifi`"},
        {"set_apps", {{"enabled", true}}, "null", {}},
        {"set_apps", {{"enabled", "true"}}, {}, "invalid args `enabled` for command `set_apps`: expected a boolean"},
        {"set_enabled", {{"enabled", true}}, "null", {}},
        {"set_enabled", {{"on", true}}, {}, "missing argument `enabled` for command `set_enabled`"},
        {"answer_pair", {{"id", "abc"}, {"allow", true}}, {}, "This pair request is no longer waiting."},
        {"answer_pair", {{"id", 1}, {"allow", true}}, {}, "invalid args `id` for command `answer_pair`: expected a string"},
        {"answer_pair", {{"id", "abc"}}, {}, "missing argument `allow` for command `answer_pair`"},
        {"answer_pair", {{"id", "abc"}, {"allow", 1}}, {}, "invalid args `allow` for command `answer_pair`: expected a boolean"},
        {"fit_popover", {{"height", 480}}, "null", {}},
        {"fit_popover", {{"height", 1e300}}, "null", {}},
        {"fit_popover", {{"height", "480"}}, {}, "invalid args `height` for command `fit_popover`: expected a number"},
        {"remove_device", {{"id", "0123456789abcdef"}}, "null", {}},
        {"remove_device", {{"id", nullptr}}, {}, "invalid args `id` for command `remove_device`: expected a string"},
        {"open_system_settings", {{"page", "bluetooth"}}, "null", {}},
        {"open_system_settings", json::object(), {}, "missing argument `page` for command `open_system_settings`"},
        {"set_bluetooth", {{"enabled", true}}, "null", {}},
        {"set_bluetooth", {{"enabled", nullptr}}, {}, "invalid args `enabled` for command `set_bluetooth`: expected a boolean"},
        {"new_code", json::object(), "null", {}},
        {"accessibility_granted", json::object(), "true", {}},
        {"request_accessibility", json::object(), "null", {}},
        {"check_updates_now", json::object(), "null", {}},
        {"check_for_updates", json::object(), "false", {}},
        {"install_update", json::object(), {}, "No update available"},
        {"fix_firewall", json::object(), {}, "The firewall repair is not available on Linux."},
        {"restart_as_admin", json::object(), {}, "Restarting with administrator rights is not supported on Linux."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
        auto answer = call(c.name, c.args);
        ASSERT_TRUE(answer.has_value());
        if (c.ok) {
            ASSERT_TRUE(answer->ok()) << answer->error();
            EXPECT_EQ(answer->value(), *c.ok);
        } else {
            ASSERT_FALSE(answer->ok());
            EXPECT_EQ(answer->error(), *c.fails);
        }
    }
    // A rejected argument never ran the body: only the valid calls reached the services.
    EXPECT_EQ(popover_->fits, (std::vector<double>{480, 1e300}));
    EXPECT_EQ(settings_->opened, (std::vector<std::string>{"bluetooth"}));
    // The single "withdraw" comes from set_wifi being turned off; no other case here changed the
    // announcement.
    EXPECT_EQ(announcements_, (std::vector<std::string>{"withdraw"}));
    // set_bluetooth true put exactly one value on the queue. The rejected null call sent nothing,
    // so a second read finds the queue empty.
    EXPECT_EQ(ble_rx_->try_recv(), std::optional<bool>(true));
    EXPECT_EQ(ble_rx_->try_recv(), std::nullopt);
}

TEST_F(DispatchTest, UnknownNamesAreNotHandled) {
    // Matching is exact: a different case, a plugin-style name, an empty name and a trailing space
    // all go unhandled.
    for (const char* name : {"Status", "plugin:window|hide", "", "quit "}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(call(name).has_value());
    }
    // quit never ran, so the fake's exit code keeps its unset value of -1.
    EXPECT_EQ(control_->exit_code, -1);
}

TEST_F(DispatchTest, QuitExitsWithZero) {
    auto answer = call("quit");
    ASSERT_TRUE(answer && answer->ok());
    EXPECT_EQ(answer->value(), "null");
    EXPECT_EQ(control_->exit_code, 0);
}

// Wi-Fi off then on withdraws and then announces the service. Turning the app or apps off does not
// touch the announcement.
TEST_F(DispatchTest, SwitchesReachTheStateAndTheStatus) {
    ASSERT_TRUE(call("set_enabled", {{"enabled", false}})->ok());
    ASSERT_TRUE(call("set_apps", {{"enabled", false}})->ok());
    ASSERT_TRUE(call("set_wifi", {{"enabled", false}})->ok());
    ASSERT_TRUE(call("set_wifi", {{"enabled", true}})->ok());
    EXPECT_EQ(announcements_, (std::vector<std::string>{"withdraw", "announce"}));
    auto status = json::parse(call("status")->value());
    EXPECT_EQ(status["enabled"], false);
    EXPECT_EQ(status["apps_enabled"], false);
    EXPECT_EQ(status["wifi_enabled"], true);
    EXPECT_EQ(status["name"], "Study PC");
    EXPECT_EQ(status["ip"], "192.168.1.20");
    EXPECT_EQ(status["os"], "linux");
}

// An App with no managed state answers synchronously here, without running the runtime. status
// reports "starting", qr_svg still returns an SVG 147 units wide, and set_wifi succeeds as a
// no-op. new_code fails because there is no code to replace.
TEST_F(DispatchTest, WithoutRegisteredStateStatusSaysStartingAndTheQrCodeIsEmpty) {
    auto bare = std::make_shared<App>();
    bare->runtime = io_.get_executor();
    std::optional<CommandAnswer> status, qr, wifi;
    dispatch_command(bare, {"status"}, [&](CommandAnswer a) { status.emplace(std::move(a)); });
    dispatch_command(bare, {"qr_svg"}, [&](CommandAnswer a) { qr.emplace(std::move(a)); });
    dispatch_command(bare, {"set_wifi", {{"enabled", true}}}, [&](CommandAnswer a) { wifi.emplace(std::move(a)); });
    ASSERT_TRUE(status && qr && wifi);
    EXPECT_EQ(status->error(), "starting");
    ASSERT_TRUE(qr->ok());
    EXPECT_NE(json::parse(qr->value()).get<std::string>().find("width=\"147\""), std::string::npos);
    EXPECT_EQ(wifi->value(), "null");
    std::optional<CommandAnswer> code;
    dispatch_command(bare, {"new_code"}, [&](CommandAnswer a) { code.emplace(std::move(a)); });
    ASSERT_TRUE(code && !code->ok());
}

TEST_F(DispatchTest, NewCodeReplacesTheCodeAndQrShowsTheCurrentOne) {
    const std::string before = json::parse(call("status")->value())["code"];
    // Moving 10.5 s on leaves 289.5 s of the 300-second code life, and secs_left reports the whole
    // seconds, 289.
    now_ += std::chrono::milliseconds(10500);
    EXPECT_EQ(json::parse(call("status")->value())["secs_left"], 289);
    // A new code restarts the countdown at the full 300 seconds and is six characters long.
    ASSERT_TRUE(call("new_code")->ok());
    auto status = json::parse(call("status")->value());
    EXPECT_EQ(status["secs_left"], 300);
    EXPECT_EQ(status["code"].get<std::string>().size(), 6u);
    auto svg = call("qr_svg");
    ASSERT_TRUE(svg && svg->ok());
    EXPECT_EQ(json::parse(svg->value()).get<std::string>().rfind("<?xml", 0), 0u);
    EXPECT_NE(status["code"], before);
}

TEST_F(DispatchTest, QrCodeCarriesTheRenewedCodeAndTheCurrentAddress) {
    const std::string old_code = json::parse(call("status")->value())["code"];
    // After exactly 300 s the old code has expired, so qr_svg renews it before encoding.
    now_ += std::chrono::seconds(300);
    app_->lan_ip = [] { return std::string("10.0.0.7"); };  // moved since start-up
    const std::string svg = json::parse(call("qr_svg")->value());
    const std::string code = json::parse(call("status")->value())["code"];
    EXPECT_NE(code, old_code);
    // The expected image is rebuilt from the site base, the renewed code, the new address, the
    // host name and port 47821, so the two SVGs must match byte for byte.
    auto expected = encode_qr(pairing_address("https://example.test/mirovane", {code, "10.0.0.7", "Study PC", 47821}));
    ASSERT_TRUE(expected.ok()) << expected.error();
    EXPECT_EQ(svg, render_qr_svg(*expected));
}

TEST_F(DispatchTest, AnswerPairDeliversOnceAndRemovesTheRequest) {
    // add_pending returns the request id and the receiver on which the waiting session gets the
    // page's decision.
    auto [id, reply] = state_->add_pending("Pixel 8");
    EXPECT_EQ(json::parse(call("status")->value())["pending"],
              json::parse(R"([{"id":")" + id + R"(","name":"Pixel 8"}])"));
    ASSERT_TRUE(call("answer_pair", {{"id", id}, {"allow", true}})->ok());
    // The second answer reaches nobody, and the page is told so.
    auto second = call("answer_pair", {{"id", id}, {"allow", false}});
    ASSERT_TRUE(second && !second->ok());
    EXPECT_EQ(second->error(), "This pair request is no longer waiting.");
    EXPECT_EQ(json::parse(call("status")->value())["pending"], json::array());
    std::optional<bool> got;
    // The reply is read on the runtime after both answers; it holds the first answer, true, and
    // the second answer, false, never reached it.
    boost::asio::co_spawn(io_, [&, r = std::move(reply)]() mutable -> boost::asio::awaitable<void> {
        got = co_await r.recv();
    }, [](std::exception_ptr) {});
    io_.restart();
    io_.run();
    EXPECT_EQ(got, std::optional<bool>(true));
}

TEST_F(DispatchTest, AnswerToARequestWhoseSessionStoppedWaitingIsRefused) {
    auto [id, reply] = state_->add_pending("Pixel 8");
    (void)reply.close();  // the session gave up: its 90 seconds ran out
    auto answer = call("answer_pair", {{"id", id}, {"allow", true}});
    ASSERT_TRUE(answer && !answer->ok());
    EXPECT_EQ(answer->error(), "This pair request is no longer waiting.");
    EXPECT_EQ(json::parse(call("status")->value())["pending"], json::array());
}

TEST_F(DispatchTest, RemoveDeviceForgetsItAndAdvancesTheCounter) {
    Device device = state_->add_device("Pixel 8", "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=").value();
    auto changes = state_->subscribe_changes();
    ASSERT_EQ(json::parse(call("status")->value())["devices"].size(), 1u);

    // A removal the disk refuses is answered with the save's error and changes nothing.
    auto refused = [&] {
        test::FullDisk full;
        return call("remove_device", {{"id", device.id}});
    }();
    ASSERT_TRUE(refused && !refused->ok());
    EXPECT_EQ(refused->error(), "Couldn't save the paired phones: No space left on device");
    EXPECT_TRUE(state_->is_paired(device.id));
    EXPECT_FALSE(changes.has_changed());

    ASSERT_TRUE(call("remove_device", {{"id", device.id}})->ok());
    EXPECT_EQ(json::parse(call("status")->value())["devices"], json::array());
    EXPECT_FALSE(state_->is_paired(device.id));
    EXPECT_TRUE(changes.has_changed());
}

TEST_F(DispatchTest, BluetoothFailsOnceItsTaskHasEnded) {
    // Destroying the receiver makes the control queue's send fail, which the command reports as
    // Bluetooth being unavailable.
    ble_rx_.reset();
    auto answer = call("set_bluetooth", {{"enabled", true}});
    ASSERT_TRUE(answer && !answer->ok());
    EXPECT_EQ(answer->error(), "Bluetooth isn't available");
}

TEST_F(DispatchTest, UpdatesInstallOnlyAFoundUpdateAndOnlyOnce) {
    updater_->check_result = std::optional<UpdateRelease>(UpdateRelease{"1.2.0", "Notes", "https://x/pkg", "sig"});
    EXPECT_EQ(call("check_for_updates")->value(), "true");
    auto status = json::parse(call("status")->value());
    EXPECT_EQ(status["update"], json::parse(R"({"version":"1.2.0","notes":"Notes","installing":false})"));

    // While the flag is set, install_update answers null without calling the updater at all.
    updates_->installing = true;  // an installation already runs
    EXPECT_EQ(call("install_update")->value(), "null");
    EXPECT_TRUE(updater_->installs.empty());
    updates_->installing = false;

    // A failed install hands its error text to the page, clears the flag and does not restart.
    updater_->install_result = err("The signature verification failed");
    auto failed = call("install_update");
    EXPECT_EQ(failed->error(), "The signature verification failed");
    EXPECT_FALSE(updates_->installing);
    EXPECT_EQ(control_->restarts, 0);

    updater_->install_throws = true;  // an updater that fails by an exception still clears the flag
    EXPECT_EQ(call("install_update")->error(), "installer crashed");
    EXPECT_FALSE(updates_->installing);
    updater_->install_throws = false;

    updater_->install_result = true;
    EXPECT_EQ(call("install_update")->value(), "null");
    // Three installs reached the updater: the failing one, the throwing one and the successful
    // one. Only the last one restarted the app.
    EXPECT_EQ(updater_->installs.size(), 3u);
    EXPECT_EQ(control_->restarts, 1);
    // Until the restart, the installation counts as running: another one does nothing.
    EXPECT_TRUE(updates_->installing);
    EXPECT_EQ(call("install_update")->value(), "null");
    EXPECT_EQ(updater_->installs.size(), 3u);
    EXPECT_EQ(control_->restarts, 1);
}

TEST_F(DispatchTest, ManualCheckShowsCheckingThenItsOutcome) {
    const struct {
        const char* name;
        Result<std::optional<UpdateRelease>> check;
        const char* outcome;
    } cases[] = {
        {"failure", err("offline"), "failed"},
        {"no update", std::optional<UpdateRelease>{}, "latest"},
        {"an update", std::optional<UpdateRelease>(UpdateRelease{"2.0.0", {}, "u", "s"}), "idle"},
    };
    // Each case maps the fake check's result to the state the status shows: an error gives
    // "failed", no release gives "latest", and a found release gives "idle".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        updater_->check_result = c.check;
        std::optional<CommandAnswer> answer;
        dispatch_command(app_, {"check_updates_now"}, [&](CommandAnswer a) { answer.emplace(std::move(a)); });
        ASSERT_TRUE(answer && answer->ok());
        // The status call answers before the runtime runs the check task.
        EXPECT_EQ(json::parse(call("status")->value())["update_check"], "checking");
        // call() runs the runtime, so by the second status the posted check has finished and its
        // outcome is shown.
        EXPECT_EQ(json::parse(call("status")->value())["update_check"], c.outcome);
    }
}

}  // namespace
}  // namespace mirovane
