// The Bluetooth task over the system daemon's D-Bus interfaces, against a stand-in daemon
// (tests/support/fake_bluez.py) on a private bus: what the daemon is given to publish, frames both
// ways, the info record, the radio, centrals that leave, and the daemon going away.
#include <gio/gio.h>

#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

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
    ASSERT_TRUE(log->wait_for("[ble] phone aa:bb:cc subscribed"));

    EXPECT_EQ(phone_write(*fake_, phone_frame(1, 0x12345678, "hello"))["error"], "");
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

TEST_F(Bluez, WithoutTheDaemonOrABusBluetoothIsUnavailable) {
    struct Case {
        std::string address;
        std::string line_start;
    } cases[] = {
        {"", "bluetooth unavailable: The name org.bluez was not provided by any .service files"},
        {"unix:path=/nonexistent/mirovane-test-bus", "bluetooth unavailable: "},
    };
    fake_.reset();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        *task_done = false;
        state->set_ble_status("starting");
        opener = ble_peripheral::bluez_opener({c.address.empty() ? bus_->address() : c.address, nullptr});
        start();
        ASSERT_TRUE(eventually([&] { return task_done->load(); }));
        EXPECT_EQ(status(), "unavailable");
        EXPECT_FALSE(control->try_send(true));
        auto lines = log->lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind(c.line_start, 0), 0u) << lines.back();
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
        auto [tx, rx] = make_async_queue<PeripheralEvent>(kBleEventCapacity);
        events_ = std::make_unique<QueueReceiver<PeripheralEvent>>(std::move(rx));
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
        auto event = run(events_->recv(boost::asio::use_awaitable));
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
    std::unique_ptr<QueueReceiver<PeripheralEvent>> events_;
    std::unique_ptr<Peripheral> peripheral_;
};

TEST_F(BluezPeripheral, OperationsAndTheirFailures) {
    EXPECT_TRUE(*run(peripheral_->is_powered()));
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
