// The Bluetooth task over the system daemon's D-Bus interfaces, against a stand-in daemon
// (tests/support/fake_bluez.py) on a private bus: what the daemon is given to publish, frames both
// ways, the info record, the radio, centrals that leave, and the daemon going away.
#include <gio/gio.h>

#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <future>

#include "ble_fixture.h"
#include "ble_peripheral/bluez/bluez_peripheral.h"
#include "support/dbus_bus.h"
#include "secure/hex.h"
#include "support/fake_bluez.h"

namespace mirovane::test {
namespace {

using nlohmann::json;

constexpr const char* kPhone = "AA:BB:CC:DD:EE:FF";

std::string uuid(const ble_peripheral::Uuid& u) { return ble_peripheral::uuid_text(u); }

// What the one phone of these tests writes and reads.
json phone_write(FakeBluez& fake, const Bytes& value, std::uint16_t mtu = 185) {
    return fake.write(uuid(kBleWriteUuid), value, kPhone, mtu);
}
json phone_read(FakeBluez& fake, const ble_peripheral::Uuid& characteristic, std::uint16_t offset) {
    return fake.read(uuid(characteristic), offset, kPhone);
}

class Bluez : public BleFixture {
protected:
    void SetUp() override {
        bus_ = DbusBus::start(DbusBus::Kind::SystemLike);
        ASSERT_TRUE(bus_) << "dbus-daemon is needed";
        fake_ = FakeBluez::start(bus_->address());
        ASSERT_TRUE(fake_) << "the stand-in daemon needs /usr/bin/python3 with python3-dbus and python3-gi";
        use_bus();
    }
    // The task's next start opens the daemon's backend on the test's bus, logging to `log`.
    void use_bus() {
        opener = ble_peripheral::bluez_opener({bus_->address(), [l = log](std::string_view line) { l->add(line); }});
    }
    std::unique_ptr<DbusBus> bus_;
    std::unique_ptr<FakeBluez> fake_;
};

// Characteristics of the registered application, by UUID.
std::map<std::string, json> characteristics(const json& tree) {
    std::map<std::string, json> out;
    for (const auto& [path, interfaces] : tree.items())
        if (interfaces.contains("org.bluez.GattCharacteristic1"))
            out[interfaces["org.bluez.GattCharacteristic1"]["UUID"]] = interfaces["org.bluez.GattCharacteristic1"];
    return out;
}

TEST_F(Bluez, TheDaemonGetsTheServiceAndTheAdvertisement) {
    start_ready();
    auto s = fake_->state();
    ASSERT_FALSE(s["app"].is_null());
    std::string service_path;
    for (const auto& [path, interfaces] : s["tree"].items())
        if (interfaces.contains("org.bluez.GattService1")) {
            service_path = path;
            EXPECT_EQ(interfaces["org.bluez.GattService1"]["UUID"], "6f2a0001-5b1e-4a8a-9c3e-2d7b1e0c4a11");
            EXPECT_EQ(interfaces["org.bluez.GattService1"]["Primary"], true);
        }
    auto chars = characteristics(s["tree"]);
    ASSERT_EQ(chars.size(), 3u);
    const std::pair<const char*, json> expected[] = {
        {"6f2a0002-5b1e-4a8a-9c3e-2d7b1e0c4a11", json{"write-without-response", "write"}},
        {"6f2a0003-5b1e-4a8a-9c3e-2d7b1e0c4a11", json{"notify"}},
        {"6f2a0004-5b1e-4a8a-9c3e-2d7b1e0c4a11", json{"read"}},
    };
    for (const auto& [uuid, flags] : expected) {
        SCOPED_TRACE(uuid);
        EXPECT_EQ(chars[uuid]["Flags"], flags);
        EXPECT_EQ(chars[uuid]["Service"], service_path);
    }
    // Advertised by service alone, without a local name.
    ASSERT_FALSE(s["advertisement"].is_null());
    EXPECT_EQ(s["advertisement"]["props"],
              (json{{"Discoverable", true}, {"ServiceUUIDs", {"6f2a0001-5b1e-4a8a-9c3e-2d7b1e0c4a11"}}, {"Type", "peripheral"}}));
    EXPECT_EQ(status(), "on");
}

TEST_F(Bluez, FramesTravelBothWaysAndReadsGiveTheInfoRecord) {
    start_ready();
    fake_->set_connected(kPhone, true);
    fake_->set_notifying(uuid(kBleNotifyUuid), true);

    // A phone counts as subscribed from its first write.
    EXPECT_EQ(phone_write(*fake_, phone_frame(1, 0x12345678, "hello"))["error"], "");
    ASSERT_TRUE(log->wait_for("[ble] phone aa:bb:cc subscribed"));
    ASSERT_TRUE(log->wait_for("[ble] phone aa:bb:cc started link 12345678"));
    const std::string echoed = hex(phone_frame(1, 0x12345678, "hello"));
    EXPECT_TRUE(fake_->state_becomes([&](const json& s) {
        for (const auto& n : s["notifications"])
            if (n["value"] == echoed && n["uuid"] == uuid(kBleNotifyUuid)) return true;
        return false;
    }));

    const std::string info = R"({"name":"desk","os":"linux","v":2})";
    auto whole = phone_read(*fake_, kBleInfoUuid, 0);
    EXPECT_EQ(whole["value"], hex(Bytes(info.begin(), info.end())));
    auto tail = phone_read(*fake_, kBleInfoUuid, 10);
    EXPECT_EQ(tail["value"], hex(Bytes(info.begin() + 10, info.end())));

    // A small ATT MTU is worth one warning per phone.
    EXPECT_EQ(phone_write(*fake_, phone_frame(1, 0x12345678, "again"), 23)["error"], "");
    ASSERT_TRUE(log->wait_for("[ble] phone aa:bb:cc has ATT MTU 23: notifications are cut to 20 bytes"));

    // A phone that disconnects leaves, and its link goes with it.
    fake_->set_connected(kPhone, false);
    ASSERT_TRUE(log->wait_for("[ble] phone aa:bb:cc left"));
    EXPECT_TRUE(eventually([&] { return echo_counts->ended.load() == 1; }));
}

TEST_F(Bluez, TheRadioAndTheDaemonComingAndGoing) {
    start_ready();
    fake_->set_powered(false);
    ASSERT_TRUE(log->wait_for("[ble] radio off"));
    EXPECT_TRUE(status_becomes("off"));
    EXPECT_TRUE(fake_->state_becomes([](const json& s) { return s["advertisement"].is_null(); }));

    fake_->set_powered(true);
    ASSERT_TRUE(log->wait_for("[ble] radio on"));
    EXPECT_TRUE(status_becomes("on"));
    EXPECT_TRUE(fake_->state_becomes([](const json& s) { return s["adv_registrations"] == 2; }));

    // The daemon restarts: the radio counts as off meanwhile, and the application and the
    // advertisement are given to it again.
    fake_->call("ReleaseName");
    ASSERT_TRUE(log->wait_for("[ble] radio off", 2));
    EXPECT_TRUE(status_becomes("off"));
    fake_->call("TakeName");
    ASSERT_TRUE(log->wait_for("[ble] radio on", 2));
    EXPECT_TRUE(fake_->state_becomes(
        [](const json& s) { return s["app_registrations"] == 2 && !s["advertisement"].is_null(); }));
    EXPECT_TRUE(status_becomes("on"));
}

TEST_F(Bluez, WithoutABusBluetoothIsUnavailable) {
    fake_.reset();
    opener = ble_peripheral::bluez_opener({"unix:path=/nonexistent/mirovane-test-bus", nullptr});
    start();
    ASSERT_TRUE(eventually([&] { return task_done->load(); }));
    EXPECT_EQ(status(), "unavailable");
    EXPECT_FALSE(control->try_send(true));
    auto lines = log->lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("bluetooth unavailable: ", 0), 0u) << lines.back();
}

TEST_F(Bluez, AnAdapterThatAppearsAfterStartIsUsed) {
    const struct {
        const char* name;
        bool adapter;                            // the daemon starts with one
        std::function<void(FakeBluez&)> before;  // before the helper starts
        std::function<void(FakeBluez&)> appear;
    } cases[] = {
        {"the daemon starts later", true, [](FakeBluez& f) { f.call("ReleaseName"); },
         [](FakeBluez& f) { f.call("TakeName"); }},
        {"an adapter is plugged in", false, [](FakeBluez&) {}, [](FakeBluez& f) { f.add_adapter(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.reset();
        fake_ = FakeBluez::start(bus_->address(), c.adapter);
        ASSERT_TRUE(fake_);
        c.before(*fake_);
        state->set_ble_status("starting");
        use_bus();
        start();
        ASSERT_TRUE(log->wait_for("[ble] ready: powered=false allowed=true advertising=false")) << log->joined();
        EXPECT_EQ(log->count("[ble] no Bluetooth adapter yet, waiting for one"), 1);
        EXPECT_EQ(status(), "off");
        EXPECT_TRUE(control->receiver_alive());

        c.appear(*fake_);
        ASSERT_TRUE(log->wait_for("[ble] radio on")) << log->joined();
        EXPECT_TRUE(status_becomes("on"));
        EXPECT_TRUE(fake_->state_becomes(
            [](const json& s) { return !s["app"].is_null() && !s["advertisement"].is_null(); }));
        fake_->set_connected(kPhone, true);
        fake_->set_notifying(uuid(kBleNotifyUuid), true);
        EXPECT_EQ(phone_write(*fake_, phone_frame(1, 7, "hi"))["error"], "");
        EXPECT_TRUE(fake_->state_becomes([&](const json& s) { return !s["notifications"].empty(); }));
        end_tasks();
    }
}

TEST_F(Bluez, OnlyPhonesWithALinkSubscribeAndLeave) {
    start_ready();
    const std::vector<std::string> idle = {"10:00:00:00:00:01", "10:00:00:00:00:02", "10:00:00:00:00:03"};
    for (const auto& device : idle) fake_->set_connected(device, true);
    fake_->set_connected(kPhone, true);
    fake_->set_connected("22:22:22:22:22:22", true);
    fake_->set_notifying(uuid(kBleNotifyUuid), true);
    // A phone counts as subscribed from the write that makes its first link.
    EXPECT_EQ(phone_write(*fake_, phone_frame(1, 1, "one"))["error"], "");
    EXPECT_EQ(fake_->write(uuid(kBleWriteUuid), phone_frame(1, 2, "two"), "22:22:22:22:22:22")["error"], "");
    ASSERT_TRUE(eventually([&] { return echo_counts->started.load() == 2; }));
    // The daemon's last subscriber went: the two linked phones leave, the idle ones were
    // never there.
    fake_->set_notifying(uuid(kBleNotifyUuid), false);
    ASSERT_TRUE(log->wait_for("[ble] phone 22:22:22 left"));
    ASSERT_TRUE(log->wait_for("[ble] phone aa:bb:cc left"));
    EXPECT_TRUE(eventually([&] { return echo_counts->ended.load() == 2; }));
    std::vector<std::string> phone_lines;
    for (const auto& line : log->lines())
        if (line.find(" subscribed") != std::string::npos || line.find(" left") != std::string::npos)
            phone_lines.push_back(line);
    EXPECT_EQ(phone_lines, (std::vector<std::string>{"[ble] phone aa:bb:cc subscribed", "[ble] phone 22:22:22 subscribed",
                                                     "[ble] phone 22:22:22 left", "[ble] phone aa:bb:cc left"}));
}

TEST_F(Bluez, AnAdvertisementTheDaemonTakesBackIsRegisteredAgain) {
    timing.tick = 50ms;
    start_ready();
    fake_->release_advertisement();
    ASSERT_TRUE(log->wait_for("[ble] advertising ended by the system"));
    EXPECT_TRUE(fake_->state_becomes([](const json& s) { return s["adv_registrations"] == 2; }));
    EXPECT_TRUE(status_becomes("on"));

    // Refused meanwhile: the status says so until a tick gets it registered again.
    fake_->refuse_advertising(true);
    fake_->release_advertisement();
    ASSERT_TRUE(log->wait_for("[ble] advertising ended by the system", 2));
    EXPECT_TRUE(status_becomes("unavailable"));
    fake_->refuse_advertising(false);
    EXPECT_TRUE(fake_->state_becomes([](const json& s) { return s["adv_registrations"] == 3; }));
    EXPECT_TRUE(status_becomes("on"));
}

// The frames of one message on `link`, `piece` payload bytes each.
std::vector<Bytes> frames_of(std::uint32_t link, std::string_view text, std::size_t piece) {
    std::vector<Bytes> out;
    for (std::size_t at = 0; at < text.size(); at += piece)
        out.push_back(phone_frame(at + piece >= text.size() ? 1 : 0, link, text.substr(at, piece)));
    return out;
}

// The whole messages notified so far on `link`, in order.
std::vector<std::string> notified(const json& state, std::uint32_t link) {
    std::vector<std::string> out;
    std::string partial;
    for (const auto& n : state["notifications"]) {
        auto frame = unhex(n["value"].get<std::string>());
        if (frame.size() < 5) continue;
        const std::uint32_t id = frame[1] | frame[2] << 8 | frame[3] << 16 | std::uint32_t(frame[4]) << 24;
        if (id != link) continue;
        partial.append(frame.begin() + 5, frame.end());
        if (frame[0] & 1) out.push_back(std::exchange(partial, {}));
    }
    return out;
}

// The lines that closed `link`.
std::vector<std::string> closing_lines(const LogLines& log, std::uint32_t link) {
    std::vector<std::string> out;
    for (const auto& line : log.lines())
        if (line.rfind("[ble] link " + link_hex(link), 0) == 0) out.push_back(line);
    return out;
}

// Kilobytes of the process's resident memory: now, or its peak since the last reset.
long memory_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return -1;
}
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

TEST_F(Bluez, AWriteFloodKeepsMemoryBoundedAndEndsOnlyItsLink) {
    constexpr const char* kStranger = "66:66:66:66:66:66";
    timing.notify_pause = 12ms;  // as in use: the task is busy while the flood comes
    start_ready();
    fake_->set_connected(kPhone, true);
    fake_->set_connected(kStranger, true);
    fake_->set_notifying(uuid(kBleNotifyUuid), true);
    EXPECT_EQ(fake_->write(uuid(kBleWriteUuid), phone_frame(0, 2, "x"), kStranger)["error"], "");
    // A long reply keeps the task notifying for seconds, so the flood piles up behind it.
    const std::string long_text(20000, 'l');
    for (std::size_t at = 0; at < long_text.size(); at += 500)
        ASSERT_EQ(phone_write(*fake_, phone_frame(at + 500 >= long_text.size() ? 1 : 0, 1, long_text.substr(at, 500)))
                      ["error"],
                  "");

    const long before = memory_kb("VmRSS:");
    reset_peak_memory();
    fake_->flood(uuid(kBleWriteUuid), phone_frame(0, 2, std::string(200, 'f')), kStranger, 20000);
    // Answered once everything queued before it has been taken.
    ASSERT_EQ(phone_write(*fake_, phone_frame(1, 1, "after"), 185)["error"], "");
    const long peak = memory_kb("VmHWM:");
    // 20000 writes held whole would take tens of megabytes.
    EXPECT_LT(peak - before, 12 * 1024) << "peak " << peak << " kB, before " << before << " kB";
    EXPECT_LT(memory_kb("VmRSS:") - before, 8 * 1024) << "after " << memory_kb("VmRSS:") << " kB";
    EXPECT_TRUE(log->wait_for("[ble] phone 66:66:66: too many writes waiting, closing its links"));
    // The phone's own link never lost a write.
    const std::string after_reply = hex(phone_frame(1, 1, "after"));
    EXPECT_TRUE(fake_->state_becomes(
        [&](const json& s) {
            for (const auto& n : s["notifications"])
                if (n["value"] == after_reply) return true;
            return false;
        },
        60s));
    EXPECT_EQ(closing_lines(*log, 1), std::vector<std::string>{});
}

TEST_F(Bluez, AStrangersFloodBesideAPhoneThatWritesEndsOnlyTheStranger) {
    constexpr const char* kStranger = "66:66:66:66:66:66";
    timing.notify_pause = 12ms;  // as in use: the task notifies a long reply while the flood comes
    start_ready();
    fake_->set_connected(kPhone, true);
    fake_->set_connected(kStranger, true);
    fake_->set_notifying(uuid(kBleNotifyUuid), true);
    EXPECT_EQ(fake_->write(uuid(kBleWriteUuid), phone_frame(0, 2, "x"), kStranger)["error"], "");
    // A long message whose echo keeps the task notifying for about five seconds.
    const std::string long_text(60000, 'l');
    for (const auto& frame : frames_of(1, long_text, 500)) ASSERT_EQ(phone_write(*fake_, frame)["error"], "");

    // Meanwhile the phone writes 80 frames 20 ms apart (16 messages), and a stranger floods.
    std::vector<Bytes> frames;
    std::vector<std::string> expected{long_text};
    for (int i = 0; i < 16; ++i) {
        expected.push_back("message " + std::to_string(i) + std::string(40, 'm'));
        for (auto& frame : frames_of(1, expected.back(), 10)) frames.push_back(std::move(frame));
    }
    ASSERT_EQ(frames.size(), 80u);
    fake_->burst(uuid(kBleWriteUuid), frames, kPhone, 185, 20ms);
    fake_->flood(uuid(kBleWriteUuid), phone_frame(0, 2, std::string(200, 'f')), kStranger, 2000);

    // Every message of the phone is answered, in order; its link never closed.
    EXPECT_TRUE(fake_->state_becomes([&](const json& s) { return notified(s, 1).size() >= expected.size(); }, 30s));
    const auto got = notified(fake_->state(), 1);
    EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size() << " messages came back";
    EXPECT_EQ(closing_lines(*log, 1), std::vector<std::string>{});
    EXPECT_EQ(log->count("[ble] phone 66:66:66: too many writes waiting, closing its links"), 1);
}

TEST_F(Bluez, APhonesBurstOfSeveralHundredWritesKeepsItsLink) {
    timing.notify_pause = 12ms;
    start_ready();
    fake_->set_connected(kPhone, true);
    fake_->set_notifying(uuid(kBleNotifyUuid), true);
    // A text of 2,000 characters of three bytes each at the smallest ATT MTU (23): 20-byte
    // writes, 400 of them, sent back to back.
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "\u20ac";
    const auto frames = frames_of(1, text, 15);
    ASSERT_EQ(frames.size(), 400u);
    const struct {
        const char* name;
        bool busy;  // a long reply on another link goes out while the burst comes
    } cases[] = {{"the task is idle", false}, {"the task notifies a long reply", true}};
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.busy) {
            for (const auto& frame : frames_of(2, std::string(30000, 'l'), 500))
                ASSERT_EQ(phone_write(*fake_, frame)["error"], "");
        }
        const int sent = fake_->state()["bursts_sent"];
        fake_->burst(uuid(kBleWriteUuid), frames, kPhone, 23);
        EXPECT_TRUE(fake_->state_becomes([&](const json& s) { return s["bursts_sent"] == sent + 1; }));
        expected.push_back(text);
        EXPECT_TRUE(fake_->state_becomes([&](const json& s) { return notified(s, 1).size() >= expected.size(); }, 30s));
        const auto got = notified(fake_->state(), 1);
        EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size() << " messages came back";
        EXPECT_EQ(closing_lines(*log, 1), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace mirovane::test

namespace mirovane::test {
namespace {

using ble_peripheral::Peripheral;
using ble_peripheral::PeripheralEvent;
using ble_peripheral::RequestStatus;

// The backend driven directly, as its one owner would, with the test answering events.
class BluezPeripheral : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = DbusBus::start(DbusBus::Kind::SystemLike);
        ASSERT_TRUE(bus_);
        fake_ = FakeBluez::start(bus_->address());
        ASSERT_TRUE(fake_);
        thread_ = std::thread([this] { io_.run(); });
        auto [tx, rx] = ble_peripheral::make_event_queue();
        events_ = std::make_unique<ble_peripheral::EventReceiver>(std::move(rx));
        auto opened = run(ble_peripheral::bluez_opener({bus_->address(), nullptr})(std::move(tx)));
        ASSERT_TRUE(opened.ok());
        peripheral_ = std::move(*opened);
    }
    void TearDown() override {
        if (peripheral_) run(drop(std::move(peripheral_)));
        work_.reset();
        io_.stop();
        thread_.join();
    }
    static boost::asio::awaitable<int> drop(std::unique_ptr<Peripheral> p) {
        p.reset();
        co_return 0;
    }

    template <class T>
    T run(boost::asio::awaitable<T> op) {
        auto done = boost::asio::co_spawn(io_, std::move(op), boost::asio::use_future);
        EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
        return done.get();
    }
    PeripheralEvent next_event() {
        auto event = run(events_->recv());
        EXPECT_TRUE(event);
        return event ? std::move(*event) : PeripheralEvent{};
    }
    // Answers the next request event with `answer` (nothing: drops the responder) while
    // the daemon waits on it.
    std::string answered_read(std::optional<ble_peripheral::ReadResponse> answer) {
        auto reply = std::async(std::launch::async, [&] { return phone_read(*fake_, kBleInfoUuid, 0); });
        auto event = next_event();
        auto* read = std::get_if<ble_peripheral::ReadRequest>(&event);
        EXPECT_TRUE(read);
        if (read && answer) read->responder.send(*answer);
        event = PeripheralEvent{};  // an unanswered responder goes here
        return reply.get()["error"];
    }

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
    std::thread thread_;
    std::unique_ptr<DbusBus> bus_;
    std::unique_ptr<FakeBluez> fake_;
    std::unique_ptr<ble_peripheral::EventReceiver> events_;
    std::unique_ptr<Peripheral> peripheral_;
};

TEST_F(BluezPeripheral, OperationsAndTheirFailures) {
    // The radio check answers what the daemon last told, without asking it again.
    EXPECT_TRUE(*run(peripheral_->is_powered()));
    EXPECT_TRUE(*run(peripheral_->is_powered()));
    EXPECT_EQ(fake_->state()["adapter_gets"], 0);
    ASSERT_TRUE(run(peripheral_->add_service(ble_service())).ok());
    EXPECT_TRUE(run(peripheral_->update_characteristic(kBleNotifyUuid, {1, 2})).ok());  // nobody subscribed
    auto unknown = run(peripheral_->update_characteristic(kBleServiceUuid, {1}));
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().detail, "Characteristic not found");
    // Starting and stopping twice is harmless.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(run(peripheral_->start_advertising()).ok());
    EXPECT_EQ(fake_->state()["adv_registrations"], 1);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(run(peripheral_->stop_advertising()).ok());
    EXPECT_EQ(fake_->state()["adv_unregistrations"], 1);

    // A service added again under its UUID replaces the first, and the daemon is told.
    auto service = ble_service();
    service.characteristics.resize(1);
    ASSERT_TRUE(run(peripheral_->add_service(service)).ok());
    auto s = fake_->state();
    EXPECT_EQ(s["app_registrations"], 2);
    EXPECT_EQ(characteristics(s["tree"]).size(), 1u);
    EXPECT_FALSE(run(peripheral_->update_characteristic(kBleNotifyUuid, {1})).ok());

    // Dropped, the peripheral gives the daemon back what it holds.
    ASSERT_TRUE(run(peripheral_->start_advertising()).ok());
    run(drop(std::move(peripheral_)));
    s = fake_->state();
    EXPECT_TRUE(s["app"].is_null());
    EXPECT_TRUE(s["advertisement"].is_null());
}

TEST_F(BluezPeripheral, RequestsAreAnsweredAsTheOwnerSays) {
    ASSERT_TRUE(run(peripheral_->add_service(ble_service())).ok());
    EXPECT_EQ(answered_read(ble_peripheral::ReadResponse{{}, RequestStatus::InvalidOffset}),
              "org.bluez.Error.InvalidOffset");
    EXPECT_EQ(answered_read(ble_peripheral::ReadResponse{{}, RequestStatus::RequestNotSupported}),
              "org.bluez.Error.NotSupported");
    // A dropped responder: a name the daemon answers with the ATT "unlikely error".
    EXPECT_EQ(answered_read(std::nullopt), "com.tolvery.mirovane.Error.UnlikelyError");
    // With the owner gone, requests are answered the same way instead of hanging.
    events_.reset();
    EXPECT_EQ(phone_read(*fake_, kBleInfoUuid, 0)["error"], "com.tolvery.mirovane.Error.UnlikelyError");
    EXPECT_EQ(phone_write(*fake_, phone_frame(1, 1, "x"))["error"], "com.tolvery.mirovane.Error.UnlikelyError");
}

}  // namespace
}  // namespace mirovane::test
