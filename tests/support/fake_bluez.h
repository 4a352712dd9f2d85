#pragma once
// A stand-in for the system Bluetooth daemon (fake_bluez.py) on a test's private bus, and
// a connection of the test's own to its control object, through which the test plays the
// radio and the phones and reads back what the daemon was given.
#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirovane::test {

class FakeBluez {
public:
    // Nothing when python3 with its D-Bus and GObject modules cannot start it. Without an
    // adapter until add_adapter() when `adapter` is false.
    static std::unique_ptr<FakeBluez> start(const std::string& bus_address, bool adapter = true);
    ~FakeBluez();
    FakeBluez(const FakeBluez&) = delete;
    FakeBluez& operator=(const FakeBluez&) = delete;

    // Calls a control method by the daemon's unique name (it may have given up its well-
    // known name); its text answer, if any. Throws std::runtime_error when the call fails.
    std::string call(const char* method, GVariant* params = nullptr, int timeout_ms = 10000);

    // What the daemon holds: the application's tree, the advertisement, every notified
    // value (hex), the power and the registration counts.
    nlohmann::json state();
    bool state_becomes(const std::function<bool(const nlohmann::json&)>& pred,
                       std::chrono::milliseconds limit = std::chrono::seconds(10));

    // A central's write or read of a characteristic (by UUID text), as the daemon passes
    // it on; {"error": D-Bus error name or ""} and, for reads, "value" in hex.
    // `kind` is "command" (no answer wanted) or "request".
    nlohmann::json write(const std::string& uuid, const std::vector<std::uint8_t>& value, const std::string& device,
                         std::uint16_t mtu = 185, const char* kind = "command");
    nlohmann::json read(const std::string& uuid, std::uint16_t offset, const std::string& device);

    // A central (by address, "AA:BB:...") connecting or leaving, and subscribing to a
    // characteristic's notifications or ending that.
    void set_connected(const std::string& device, bool connected);
    void set_notifying(const std::string& uuid, bool on);
    void set_powered(bool on);
    void add_adapter();
    // `count` writes without response of `value`, sent without waiting; returns once sent.
    void flood(const std::string& uuid, const std::vector<std::uint8_t>& value, const std::string& device,
               std::uint32_t count);
    // Writes without response of each of `values` in order, back to back (`interval` 0) or
    // one every `interval`; returns at once. State's "bursts_sent" counts bursts fully sent.
    void burst(const std::string& uuid, const std::vector<std::vector<std::uint8_t>>& values,
               const std::string& device, std::uint16_t mtu = 185,
               std::chrono::milliseconds interval = std::chrono::milliseconds(0));
    // The daemon takes the advertisement back (calls its Release); while `refuse`, it
    // refuses new advertisements.
    void release_advertisement();
    void refuse_advertising(bool refuse);

private:
    FakeBluez(pid_t pid, std::string name, GDBusConnection* connection)
        : pid_(pid), name_(std::move(name)), connection_(connection) {}
    pid_t pid_;
    std::string name_;
    GDBusConnection* connection_;
};

}  // namespace mirovane::test
