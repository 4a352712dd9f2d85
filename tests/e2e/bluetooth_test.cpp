// The helper end to end over Bluetooth: the test host on a stand-in system Bluetooth daemon
// on a private bus; a phone pairs and controls the computer through frames, the page
// switches Bluetooth off and on, the radio goes off and on, and Quit gives the daemon back
// what the helper registered.
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <map>
#include <thread>

#include "host_process.h"
#include "replies.h"
#include "support/dbus_bus.h"
#include "support/fake_bluez.h"
#include "support/phone_client.h"
#include "support/poll.h"

namespace mirovane::e2e {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kWriteUuid = "6f2a0002-5b1e-4a8a-9c3e-2d7b1e0c4a11";
constexpr const char* kNotifyUuid = "6f2a0003-5b1e-4a8a-9c3e-2d7b1e0c4a11";

std::vector<std::uint8_t> from_hex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// A phone as the daemon sees it: it writes frames to the write characteristic and finds
// the helper's frames among the values the daemon was asked to notify.
class BluetoothPhone {
public:
    BluetoothPhone(test::FakeBluez& daemon, std::string address) : daemon_(daemon), address_(std::move(address)) {}

    void connect() {
        daemon_.set_connected(address_, true);
        daemon_.set_notifying(kNotifyUuid, true);
    }
    // One message in frames of at most 180 payload bytes, as a phone with a large MTU sends.
    void send(std::uint32_t link, std::string_view text) {
        std::size_t at = 0;
        do {
            const std::size_t n = std::min<std::size_t>(180, text.size() - at);
            std::vector<std::uint8_t> frame{static_cast<std::uint8_t>(at + n == text.size())};
            for (int i = 0; i < 4; ++i) frame.push_back(static_cast<std::uint8_t>(link >> (8 * i)));
            frame.insert(frame.end(), text.begin() + at, text.begin() + at + n);
            ASSERT_EQ(daemon_.write(kWriteUuid, frame, address_)["error"], "");
            at += n;
        } while (at < text.size());
    }
    // The next whole message on `link`.
    std::optional<std::string> receive(std::uint32_t link) {
        std::optional<std::string> out;
        daemon_.state_becomes([&](const json& state) {
            const json& sent = state["notifications"];
            for (; seen_ < sent.size(); ++seen_) {
                if (sent[seen_]["uuid"] != kNotifyUuid) continue;
                auto frame = from_hex(sent[seen_]["value"]);
                if (frame.size() < 5) continue;
                const std::uint32_t id = frame[1] | frame[2] << 8 | frame[3] << 16 | std::uint32_t(frame[4]) << 24;
                partial_[id].append(frame.begin() + 5, frame.end());
                if (frame[0] & 1) complete_[id].push_back(std::exchange(partial_[id], {}));
            }
            if (complete_[link].empty()) return false;
            out = std::move(complete_[link].front());
            complete_[link].pop_front();
            return true;
        });
        return out;
    }

private:
    test::FakeBluez& daemon_;
    std::string address_;
    std::size_t seen_ = 0;
    std::map<std::uint32_t, std::string> partial_;
    std::map<std::uint32_t, std::deque<std::string>> complete_;
};

class BluetoothEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("mirovane_e2e_ble_" + std::to_string(getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        bus_ = test::DbusBus::start(test::DbusBus::Kind::SystemLike);
        ASSERT_TRUE(bus_) << "dbus-daemon is needed";
        daemon_ = test::FakeBluez::start(bus_->address());
        ASSERT_TRUE(daemon_) << "the stand-in daemon needs /usr/bin/python3 with python3-dbus and python3-gi";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::unique_ptr<HostProcess> start() {
        HostOptions options;
        options.args = {"--bluetooth-bus", bus_->address()};
        options.capture_stderr = true;
        auto host = std::make_unique<HostProcess>(dir_ / "data", free_loopback_port(), options);
        EXPECT_TRUE(host->wait_for([](const json& j) { return is_event(j, "ready"); }));
        return host;
    }

    // Polls the page's status until `pred` holds.
    static bool status_becomes(HostProcess& host, const std::function<bool(const json&)>& pred) {
        return test::poll_until([&] { return pred(host.command("status")["ok"]); }, 10s);
    }
    static auto ble_is(const char* status, bool enabled) {
        return [status, enabled](const json& s) { return s["ble_status"] == status && s["ble_enabled"] == enabled; };
    }
    static bool advertised(const json& daemon_state) { return !daemon_state["advertisement"].is_null(); }

    std::filesystem::path dir_;
    std::unique_ptr<test::DbusBus> bus_;
    std::unique_ptr<test::FakeBluez> daemon_;
};

TEST_F(BluetoothEndToEnd, PairControlSwitchRadioAndQuit) {
    auto host = start();
    ASSERT_TRUE(status_becomes(*host, ble_is("on", true)));
    EXPECT_TRUE(daemon_->state_becomes(advertised));

    // Pairing over link 1 with the code the page shows.
    BluetoothPhone bt(*daemon_, "AA:BB:CC:DD:EE:FF");
    bt.connect();
    PhoneClient phone("Pixel 8");
    bt.send(1, phone.pake1(host->command("status")["ok"]["code"].get<std::string>()));
    auto pake2 = bt.receive(1);
    ASSERT_EQ(tag_of(pake2), "pake2");
    auto pake3 = phone.pake3(*pake2);
    ASSERT_TRUE(pake3.ok()) << pake3.error();
    bt.send(1, *pake3);
    EXPECT_EQ(tag_of(bt.receive(1)), "waiting");
    const json pending = host->command("status")["ok"]["pending"];
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(host->command("answer_pair", {{"id", pending[0]["id"]}, {"allow", true}})["ok"], nullptr);
    auto paired = bt.receive(1);
    ASSERT_EQ(tag_of(paired), "paired");
    ASSERT_TRUE(phone.paired(*paired).ok());

    // Greeting and a command over a second link; moves over Bluetooth glide.
    bt.send(2, phone.hello());
    auto ack = bt.receive(2);
    ASSERT_EQ(tag_of(ack), "hello_ack");
    ASSERT_TRUE(phone.hello_ack(*ack).ok());
    for (const char* tag : {"welcome", "now"}) {
        auto sealed = bt.receive(2);
        ASSERT_EQ(tag_of(sealed), "x");
        EXPECT_EQ(PhoneClient::tag_of(phone.open(*sealed).value()), tag);
    }
    bt.send(2, phone.seal(R"({"t":"move","dx":12,"dy":-5})"));
    auto input = host->wait_for([](const json& j) { return is_event(j, "input"); });
    ASSERT_TRUE(input);
    EXPECT_EQ((*input)["kind"], "glide");
    EXPECT_EQ((*input)["dx"], 12);
    EXPECT_EQ((*input)["dy"], -5);
    ASSERT_TRUE(status_becomes(*host, [&](const json& s) {
        return s["devices"].size() == 1 && s["devices"][0]["connected"] == true && s["devices"][0]["via"] == "bluetooth";
    }));

    // The page switches Bluetooth off: advertising stops and the phone's session ends, while
    // the radio stays on. Then on again.
    EXPECT_EQ(host->command("set_bluetooth", {{"enabled", false}})["ok"], nullptr);
    ASSERT_TRUE(status_becomes(*host, [](const json& s) {
        return ble_is("on", false)(s) && s["devices"][0]["connected"] == false;
    }));
    EXPECT_FALSE(advertised(daemon_->state()));
    EXPECT_EQ(host->command("set_bluetooth", {{"enabled", true}})["ok"], nullptr);
    EXPECT_TRUE(daemon_->state_becomes(advertised));
    EXPECT_TRUE(status_becomes(*host, ble_is("on", true)));

    // The radio goes off and comes back.
    daemon_->set_powered(false);
    ASSERT_TRUE(status_becomes(*host, ble_is("off", true)));
    EXPECT_FALSE(advertised(daemon_->state()));
    daemon_->set_powered(true);
    ASSERT_TRUE(status_becomes(*host, ble_is("on", true)));
    EXPECT_TRUE(daemon_->state_becomes(advertised));

    // Quit gives the daemon back the application and the advertisement.
    EXPECT_EQ(host->command("quit")["ok"], nullptr);
    EXPECT_EQ(host->finish(), 0);
    const json held = daemon_->state();
    EXPECT_TRUE(held["app"].is_null());
    EXPECT_TRUE(held["advertisement"].is_null());
    EXPECT_EQ(held["app_unregistrations"], 1);

    const std::string log = host->stderr_text();
    for (const char* line : {"[ble] ready: powered=true allowed=true advertising=true\n",
                             "[ble] phone aa:bb:cc subscribed\n", "[ble] phone aa:bb:cc started link 00000001\n",
                             "[ble] phone aa:bb:cc started link 00000002\n", "[ble] radio off\n", "[ble] radio on\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
}

}  // namespace
}  // namespace mirovane::e2e
