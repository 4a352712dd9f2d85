/*
 * Drives fake_bluez.py as a child process on the test's bus. start spawns it and keeps the line it
 * reports as name_. It then opens a separate connection for control calls. Each public method is a
 * call to the daemon's /test control object made through call_control, and the methods that return
 * JSON parse the string reply. The destructor drops the connection before ending the process.
 */
#include "support/fake_bluez.h"

#include <stdexcept>
#include <thread>

#include "support/dbus_client.h"
#include "support/spawn_reading_fd.h"
#include "support/poll.h"

namespace mirovane::test {

using nlohmann::json;

std::unique_ptr<FakeBluez> FakeBluez::start(const std::string& bus_address, bool adapter) {
    // "--no-adapter" is appended below when adapter is false.
    std::vector<std::string> argv{"/usr/bin/python3", MIROVANE_TEST_SUPPORT_DIR "/fake_bluez.py", "--address",
                                  bus_address, "--ready-fd", "{fd}"};
    if (!adapter) argv.push_back("--no-adapter");
    auto daemon = spawn_reading_fd(argv);
    if (!daemon) return nullptr;
    GDBusConnection* c = connect_to_bus(bus_address);
    if (!c) {
        // The daemon is already running and no object will own it yet, so it is ended here rather
        // than left behind.
        end_daemon(daemon->pid);
        return nullptr;
    }
    // daemon->line is what the daemon reported, kept as name_; call uses it as the destination of
    // every control call.
    return std::unique_ptr<FakeBluez>(new FakeBluez(daemon->pid, daemon->line, c));
}

FakeBluez::~FakeBluez() {
    g_object_unref(connection_);
    end_daemon(pid_);
}

std::string FakeBluez::call(const char* method, GVariant* params, int timeout_ms) {
    return call_control(connection_, name_.c_str(), "com.tolvery.test.FakeBluez", method, params, timeout_ms);
}

json FakeBluez::state() { return json::parse(call("State")); }

bool FakeBluez::state_becomes(const std::function<bool(const json&)>& pred, std::chrono::milliseconds limit) {
    // Fetches state again every 5 ms until pred holds or limit passes, and returns what poll_until
    // returns.
    return poll_until([&] { return pred(state()); }, limit, std::chrono::milliseconds(5));
}

json FakeBluez::write(const std::string& uuid, const std::vector<std::uint8_t>& value, const std::string& device,
                      std::uint16_t mtu, const char* kind) {
    // Element size 1 for bytes. The new variant is floating, and "@ay" in the g_variant_new below
    // consumes it, so it is never unreffed here.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, value.data(), value.size(), 1);
    // The tuple order is uuid, value, device, kind, mtu, which differs from this method's
    // parameter order.
    return json::parse(call("Write", g_variant_new("(s@ayssq)", uuid.c_str(), bytes, device.c_str(), kind, mtu)));
}

json FakeBluez::read(const std::string& uuid, std::uint16_t offset, const std::string& device) {
    return json::parse(call("Read", g_variant_new("(sqs)", uuid.c_str(), offset, device.c_str())));
}

void FakeBluez::set_connected(const std::string& device, bool connected) {
    call("SetConnected", g_variant_new("(sb)", device.c_str(), connected));
}

void FakeBluez::set_notifying(const std::string& uuid, bool on) {
    // Notify answers with error text, and empty means it was accepted; this turns a refusal into
    // an exception.
    const std::string error = call("Notify", g_variant_new("(sb)", uuid.c_str(), on));
    if (!error.empty()) throw std::runtime_error("Notify: " + error);
}

void FakeBluez::set_powered(bool on) { call("SetPowered", g_variant_new("(b)", on)); }

void FakeBluez::add_adapter() { call("AddAdapter"); }

void FakeBluez::flood(const std::string& uuid, const std::vector<std::uint8_t>& value, const std::string& device,
                      std::uint32_t count) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, value.data(), value.size(), 1);
    // The longer 60 s timeout lets the daemon send all count writes before it answers.
    call("Flood", g_variant_new("(s@aysu)", uuid.c_str(), bytes, device.c_str(), count), 60000);
}

void FakeBluez::burst(const std::string& uuid, const std::vector<std::vector<std::uint8_t>>& values,
                      const std::string& device, std::uint16_t mtu, std::chrono::milliseconds interval) {
    GVariantBuilder list;
    // Each value is added as its own "ay", giving one "aay" list.
    g_variant_builder_init(&list, G_VARIANT_TYPE("aay"));
    for (const auto& v : values)
        g_variant_builder_add_value(&list, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, v.data(), v.size(), 1));
    // Passing &list for the "aay" slot ends the builder inside g_variant_new. The interval goes
    // over as whole milliseconds in a u32.
    call("Burst", g_variant_new("(saaysqu)", uuid.c_str(), &list, device.c_str(), mtu,
                                static_cast<guint32>(interval.count())),
         60000);
}

void FakeBluez::release_advertisement() { call("ReleaseAdvertisement"); }

void FakeBluez::refuse_advertising(bool refuse) { call("RefuseAdvertising", g_variant_new("(b)", refuse)); }

}  // namespace mirovane::test
