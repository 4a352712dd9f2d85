// The Bluetooth task against the in-process peripheral: start-up, the radio and the
// switch, the status, reads of the info record and step time limits.
#include "ble_fixture.h"

namespace mirovane::test {
namespace {

using ble_peripheral::RequestStatus;

// Every TEST_F below gets a fresh fixture, so changes to timing, radio and state in one test do
// not reach the next.
class BleTask : public BleFixture {};

TEST_F(BleTask, SwitchedOffAtStartOpensNothingUntilSwitchedOn) {
    state->set_ble_enabled(false);
    start();
    // False requests are taken and change nothing: a queue filled beyond its room
    // drains, and nothing opens.
    for (std::size_t i = 0; i < 2 * kBleControlCapacityForTests; ++i) request(false);
    // Neither the queue's overflow nor the false values open the radio, and the status keeps its
    // start value, "starting".
    EXPECT_EQ(radio->calls(FakeOp::Open), 0);
    EXPECT_EQ(status(), "starting");
    EXPECT_FALSE(state->is_ble_enabled());

    // Only a true request opens the radio, exactly once, and the ready line then shows it powered
    // and advertising.
    request(true);
    ASSERT_TRUE(log->wait_for("[ble] ready: powered=true allowed=true advertising=true"));
    EXPECT_TRUE(state->is_ble_enabled());
    EXPECT_EQ(status(), "on");
    EXPECT_EQ(radio->calls(FakeOp::Open), 1);
}

TEST_F(BleTask, AClosedSwitchQueueWhileOffEndsTheTask) {
    state->set_ble_enabled(false);
    start();
    // Dropping the switch queue's sender while the task waits to be switched on ends the task,
    // still at "starting" and with the radio never opened.
    control.reset();
    ASSERT_TRUE(eventually([&] { return task_done->load(); }));
    EXPECT_EQ(status(), "starting");
    EXPECT_EQ(radio->calls(FakeOp::Open), 0);
}

// Both cases expect the same end: one log line carrying the daemon's NotReady error, status
// "unavailable", and a finished task.
TEST_F(BleTask, OpeningOrAddingTheServiceFailsForGood) {
    struct Case {
        FakeOp op;
        const char* line;
    } cases[] = {
        {FakeOp::Open, "bluetooth unavailable: Resource Not Ready"},
        {FakeOp::AddService,
         "bluetooth service failed: **BlePeripheral Bluez Error**\n\n\tD-Bus error: org.bluez.Error.NotReady:\n\t\t"
         "Resource Not Ready"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Each case gets a new radio failing only its chosen operation. The status and task_done
        // are reset so the previous case's end cannot satisfy this case's wait.
        radio = FakeRadio::create(true);
        radio->fail(c.op, ble_peripheral::bluez_error("org.bluez.Error.NotReady", "Resource Not Ready"));
        state->set_ble_status("starting");
        *task_done = false;
        start();
        ASSERT_TRUE(eventually([&] { return task_done->load(); }));
        EXPECT_EQ(log->count(c.line), 1);
        EXPECT_EQ(status(), "unavailable");
        // The switch queue went with the task: set_bluetooth fails from now on.
        EXPECT_FALSE(control->try_send(true));
        EXPECT_FALSE(control->receiver_alive());
    }
}

TEST_F(BleTask, AddingTheServiceTimesOut) {
    // The service is never added in time, so the timeout line is the whole log and the task gives
    // up as "unavailable".
    timing.step_timeout = 50ms;
    radio->delay(FakeOp::AddService, std::chrono::steady_clock::duration::max());
    start();
    ASSERT_TRUE(eventually([&] { return task_done->load(); }));
    EXPECT_EQ(log->lines(), (std::vector<std::string>{"[ble] add service timed out"}));
    EXPECT_EQ(status(), "unavailable");
}

TEST_F(BleTask, RadioOffAtStartThenOn) {
    // With the radio off, ready is expected only after at least 25 power checks. The service is
    // still added, but advertising waits for a power report.
    timing.power_tries = 25;
    radio->set_powered(false);
    start();
    ASSERT_TRUE(log->wait_for("[ble] ready: powered=false allowed=true advertising=false"));
    EXPECT_GE(radio->calls(FakeOp::IsPowered), 25);
    EXPECT_EQ(radio->services().size(), 1u);
    EXPECT_FALSE(radio->advertising());
    EXPECT_EQ(status(), "off");

    radio->report_power(true);
    ASSERT_TRUE(log->wait_for("[ble] radio on"));
    EXPECT_TRUE(status_becomes("on"));
    EXPECT_TRUE(radio->advertising());
}

TEST_F(BleTask, RadioEventsAndTicksFollowThePower) {
    // A 20 ms tick lets the power change below, which no report announces, be found by polling.
    timing.tick = 20ms;
    start_ready();
    // A change only the tick sees.
    radio->set_powered(false);
    ASSERT_TRUE(log->wait_for("[ble] radio off"));
    EXPECT_TRUE(status_becomes("off"));
    EXPECT_FALSE(radio->advertising());
    // A report that repeats the known state is logged again (a tick logs changes only, so
    // the line is the report's).
    radio->report_power(false);
    ASSERT_TRUE(log->wait_for("[ble] radio off", 2));
    // A reported change; a tick may see it first, and the report then repeats it.
    radio->report_power(true);
    ASSERT_TRUE(log->wait_for("[ble] radio on"));
    EXPECT_TRUE(status_becomes("on"));
    EXPECT_TRUE(radio->advertising());
}

TEST_F(BleTask, APowerCheckThatTimesOutChangesNothing) {
    timing.tick = 20ms;
    timing.step_timeout = 50ms;
    start_ready();
    // The check now hangs, so ticks abandon it twice. The radio's switch to off is never seen, and
    // nothing is stopped.
    radio->delay(FakeOp::IsPowered, std::chrono::steady_clock::duration::max());
    radio->set_powered(false);
    ASSERT_TRUE(log->wait_for("[ble] power check timed out", 2));
    EXPECT_EQ(log->count("[ble] radio off"), 0);
    EXPECT_EQ(status(), "on");
    EXPECT_TRUE(radio->advertising());
}

TEST_F(BleTask, FailedAdvertisingIsRetriedEveryTick) {
    timing.tick = 20ms;
    // Advertising fails with "no room" while the rest of start-up succeeds. The status shows
    // "unavailable", and at least three calls show each tick retrying it.
    radio->fail(FakeOp::StartAdvertising, ble_peripheral::layer_error("no room"));
    start();
    ASSERT_TRUE(log->wait_for("[ble] ready: powered=true allowed=true advertising=false"));
    EXPECT_EQ(status(), "unavailable");
    ASSERT_TRUE(radio->wait_for([&] { return radio->calls(FakeOp::StartAdvertising) >= 3; }));
    // Clearing the failure lets the next tick's retry succeed.
    radio->fail(FakeOp::StartAdvertising, std::nullopt);
    EXPECT_TRUE(status_becomes("on"));
    EXPECT_TRUE(radio->advertising());
}

TEST_F(BleTask, TheSwitchStopsAdvertisingAndTheStatusFollows) {
    start_ready();
    // Switching off stops only advertising. The status follows the radio, which stays on until a
    // power report says otherwise.
    request(false);
    ASSERT_TRUE(radio->wait_for([&] { return !radio->advertising(); }));
    EXPECT_TRUE(status_becomes("on"));  // the radio is still on
    EXPECT_FALSE(state->is_ble_enabled());
    radio->report_power(false);
    EXPECT_TRUE(status_becomes("off"));
    // Power is back before the switch is turned on, so the request alone restarts advertising.
    radio->report_power(true);
    request(true);
    ASSERT_TRUE(radio->wait_for([&] { return radio->advertising(); }));
    EXPECT_TRUE(state->is_ble_enabled());
    EXPECT_TRUE(status_becomes("on"));
}

TEST_F(BleTask, ReadsGiveTheInfoRecordFromTheOffset) {
    // The record for "ABCD" is 34 bytes. Offset 10 skips `{"name":"A`. Offsets 34 (its end) and
    // 1000 give an empty success, as does the notify characteristic.
    host_name = "ABCD";
    start_ready();
    struct Case {
        ble_peripheral::Uuid characteristic;
        std::uint64_t offset;
        std::string value;
    } cases[] = {
        {kBleInfoUuid, 0, R"({"name":"ABCD","os":"linux","v":2})"},
        {kBleInfoUuid, 10, R"(BCD","os":"linux","v":2})"},
        {kBleInfoUuid, 34, ""},
        {kBleInfoUuid, 1000, ""},
        {kBleNotifyUuid, 0, ""},
    };
    // Also while Bluetooth is switched off.
    for (bool on : {true, false}) {
        // The switch is set before each pass, so the same five reads run with Bluetooth on, then
        // off.
        request(on);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.value);
            auto answer = radio->read("phone", c.characteristic, c.offset);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, RequestStatus::Success);
            EXPECT_EQ(std::string(answer->value.begin(), answer->value.end()), c.value);
        }
    }
}

TEST_F(BleTask, SubscriptionsAreLogged) {
    start_ready();
    // The log names the phone by its first three octets in lowercase, "aa:bb:cc".
    TestPhone phone(*radio, "aa:bb:cc:dd:ee:ff");
    phone.subscribe();
    ASSERT_TRUE(log->wait_for("[ble] phone aa:bb:cc subscribed"));
    phone.unsubscribe();
    ASSERT_TRUE(log->wait_for("[ble] phone aa:bb:cc left"));
}

}  // namespace
}  // namespace mirovane::test
