// The helper end to end: the test host on loopback, a phone pairing and controlling it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "host_process.h"
#include "replies.h"
#include "support/phone_client.h"
#include "support/read_file.h"

namespace mirovane::e2e {
namespace {

using nlohmann::json;

// Each test gets its own temporary folder named by the process id; it is cleared before the test
// in case an earlier run left it behind, and removed afterwards. The host's data lives in its
// "data" subfolder, so it survives a restart within one test.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("mirovane_e2e_" + std::to_string(getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Picks a new loopback port on every call and overwrites port_, so greet() always reaches the
    // most recent host. EXPECT is used rather than ASSERT because gtest's ASSERT macros only work
    // in functions returning void.
    std::unique_ptr<HostProcess> start() {
        port_ = free_loopback_port();
        auto host = std::make_unique<HostProcess>(dir_ / "data", port_);
        auto ready = host->wait_for([](const json& j) { return is_event(j, "ready"); });
        EXPECT_TRUE(ready.has_value());
        if (ready) {
            EXPECT_EQ((*ready)["port"], port_);
        }
        return host;
    }

    // Greets over a new connection; the welcome and the first now-playing follow the ack.
    std::unique_ptr<PhoneSocket> greet(PhoneClient& phone) {
        // Every step checks its tag but goes on after a mismatch; a closed connection makes
        // receive() empty, which tag_of reports as "<closed>".
        auto socket = std::make_unique<PhoneSocket>(port_);
        socket->send(phone.hello());
        auto ack = socket->receive();
        EXPECT_EQ(tag_of(ack), "hello_ack");
        if (ack) {
            EXPECT_TRUE(phone.hello_ack(*ack).ok());
        }
        auto welcome = socket->receive();
        // The welcome and the now-playing arrive sealed under the outer tag "x"; only the phone's
        // keys from pairing can open them to read the inner tag.
        EXPECT_EQ(tag_of(welcome), "x");
        if (welcome) {
            EXPECT_EQ(PhoneClient::tag_of(phone.open(*welcome).value()), "welcome");
        }
        auto now = socket->receive();
        if (now) {
            EXPECT_EQ(PhoneClient::tag_of(phone.open(*now).value()), "now");
        }
        return socket;
    }

    std::filesystem::path dir_;
    std::uint16_t port_ = 0;
};

// Pairs by code, sends input, restarts on the same data folder, then removes the device, checking
// the host's events and replies at each step.
TEST_F(EndToEnd, PairControlRestartAndRemove) {
    auto host = start();
    PhoneClient phone("Pixel 8");

    // Pairing with the code the page shows.
    const json status = host->command("status")["ok"];
    const std::string code = status["code"];
    ASSERT_EQ(code.size(), 6u);
    std::string identity_before;
    {
        PhoneSocket socket(port_);
        socket.send(phone.pake1(code));
        auto pake2 = socket.receive();
        ASSERT_EQ(tag_of(pake2), "pake2");
        auto pake3 = phone.pake3(*pake2);
        ASSERT_TRUE(pake3.ok()) << pake3.error();
        socket.send(*pake3);
        EXPECT_EQ(tag_of(socket.receive()), "waiting");
        // After "waiting", the host emits "show_popover" and then "notify"; wait_for is called in
        // that order.
        ASSERT_TRUE(host->wait_for([](const json& j) { return is_event(j, "show_popover"); }));
        auto notify = host->wait_for([](const json& j) { return is_event(j, "notify"); });
        ASSERT_TRUE(notify);
        EXPECT_EQ((*notify)["title"], "Pixel 8 wants to pair");

        // The request waits as a single pending entry until answer_pair allows it; only after that
        // does "paired" reach the phone.
        const json pending = host->command("status")["ok"]["pending"];
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_EQ(pending[0]["name"], "Pixel 8");
        EXPECT_EQ(host->command("answer_pair", {{"id", pending[0]["id"]}, {"allow", true}}), json({{"tag", 3}, {"ok", nullptr}}));
        auto paired = socket.receive();
        ASSERT_EQ(tag_of(paired), "paired");
        auto info = phone.paired(*paired);
        ASSERT_TRUE(info.ok()) << info.error();
        EXPECT_EQ(info->os, "linux");
    }
    // Read after pairing, since phone.paired() is what gives the phone its id.
    const std::string device_id = phone.device_id();
    {
        auto socket = greet(phone);
        socket->send(phone.seal(R"({"t":"move","dx":12,"dy":-5})"));
        socket->send(phone.seal(R"({"t":"click","b":"left"})"));
        socket->send(phone.seal(R"({"t":"text","s":"héllo"})"));
        // Each call waits for the next input event, so the three expectations must follow the
        // order of the sends. The "é" checks that non-ASCII text passes through unchanged.
        auto input = [&] { return host->wait_for([](const json& j) { return is_event(j, "input"); }); };
        EXPECT_EQ(input(), json::parse(R"({"event":"input","kind":"move","dx":12,"dy":-5})"));
        EXPECT_EQ(input(), json::parse(R"({"event":"input","kind":"click","button":"left"})"));
        EXPECT_EQ(input(), json::parse(R"({"event":"input","kind":"text","text":"héllo"})"));
        const json devices = host->command("status")["ok"]["devices"];
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices[0]["id"], device_id);
        EXPECT_EQ(devices[0]["connected"], true);
        EXPECT_EQ(devices[0]["via"], "wifi");
    }
    // Quitting must end the host with exit code 0 before the restart.
    EXPECT_EQ(host->command("quit")["ok"], nullptr);
    EXPECT_EQ(host->finish(), 0);

    // A restart keeps the device and the identity: the old keys still greet, and no popover
    // opens by itself with a paired phone.
    host = start();
    // After the restart the device list is rebuilt from the data folder, with the same id as
    // before.
    const json devices = host->command("status")["ok"]["devices"];
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]["id"], device_id);
    auto socket = greet(phone);
    socket->send(phone.seal(R"({"t":"move","dx":1,"dy":2})"));
    EXPECT_EQ(host->wait_for([](const json& j) { return is_event(j, "input"); }),
              json::parse(R"({"event":"input","kind":"move","dx":1,"dy":2})"));

    // Removing the device ends its session with the sealed "removed".
    EXPECT_EQ(host->command("remove_device", {{"id", device_id}})["ok"], nullptr);
    auto removed = socket->receive();
    ASSERT_EQ(tag_of(removed), "x");
    EXPECT_EQ(PhoneClient::tag_of(phone.open(*removed).value()), "removed");
    // Once "removed" has been sent, the host closes the connection, so the next receive is empty.
    EXPECT_EQ(socket->receive(), std::nullopt);
    EXPECT_EQ(host->command("status")["ok"]["devices"], json::array());

    // This time the host is ended by a bare line rather than through command(); it must still exit
    // with 0.
    host->send_line("quit");
    EXPECT_EQ(host->finish(), 0);
}

TEST_F(EndToEnd, FirstStartShowsThePopoverAndEndOfInputEndsTheHost) {
    auto host = start();
    // The host with its fakes has none of the desktop's libraries loaded (and resident): those
    // belong to the build it becomes with --desktop linux.
    {
        // /proc/<pid>/maps lists every file the host process has mapped; if it is empty, the
        // process is gone or the file could not be read.
        const std::string mapped = test::read_file("/proc/" + std::to_string(host->pid()) + "/maps");
        ASSERT_FALSE(mapped.empty());
        for (const char* library : {"libgtk-3.so", "libgdk-3.so", "libpulse.so"})
            EXPECT_EQ(mapped.find(library), std::string::npos) << library;
    }
    EXPECT_TRUE(host->wait_for([](const json& j) { return is_event(j, "show_popover"); }));
    EXPECT_EQ(host->command("nope")["err"], "Command nope not found");
    const json svg = host->command("qr_svg");
    ASSERT_TRUE(svg.contains("ok")) << svg.dump();
    // rfind with start 0 returns 0 only when the text begins with "<?xml".
    EXPECT_EQ(svg["ok"].get<std::string>().rfind("<?xml", 0), 0u);
    // A line that is no command still gets its answer.
    host->send_line(R"({"tag":"bad","cmd":1})");
    // A line with a tag but no valid command is still answered, with "err" under that same tag.
    auto bad = host->wait_for([](const json& j) { return j.is_object() && j.value("tag", "") == "bad"; });
    ASSERT_TRUE(bad);
    EXPECT_TRUE(bad->contains("err"));
    // An asynchronous answer still comes out when the input ends right after its call.
    host->send_line(R"({"tag":"last","cmd":"set_bluetooth","args":{"enabled":true}})");
    // finish() returns only once the host has exited; the answer to "last" is then looked for
    // among what it printed before it ended.
    EXPECT_EQ(host->finish(), 0);
    auto last = host->wait_for([](const json& j) { return j.is_object() && j.value("tag", "") == "last"; });
    ASSERT_TRUE(last);
    EXPECT_EQ((*last)["err"], "Bluetooth isn't available");
}

}  // namespace
}  // namespace mirovane::e2e
