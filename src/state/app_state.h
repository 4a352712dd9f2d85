#pragma once
// The one state record that the whole helper shares (as std::shared_ptr<AppState>): the
// pairing code, the four switches, the Bluetooth status, the paired devices, the pair
// requests waiting for the user and the live sessions. Every operation takes the lock once,
// briefly, and never across a wait; only the device file's save happens under it. Safe to
// call from any thread. The change counter sits outside the lock: only forget_device
// advances it, after releasing the lock.
//
// A pairing or a removal counts only once it is on disk: when the device file cannot be
// saved, add_device and forget_device change nothing and return the save's error. A
// greeting's last-seen update (touch_device) keeps its change even when the save fails;
// the next save writes it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/oneshot.h"
#include "core/watch.h"
#include "state/device_store.h"

namespace mirovane {

inline constexpr std::uint64_t kCodeTtlSecs = 300;
inline constexpr std::uint32_t kCodeMaxAttempts = 5;
inline constexpr std::size_t kMaxNameChars = 60;

struct PendingPair {
    std::optional<OneshotSender<bool>> reply;  // taken out when the answer is sent
    std::string id;                            // 12 lowercase hex characters
    std::string name;
};

struct DeviceStatus {
    std::string id;
    std::string name;
    bool connected = false;           // exactly when `via` is present
    std::optional<std::string> via;   // "wifi" or "bluetooth"
    std::uint64_t last_seen = 0;
    friend bool operator==(const DeviceStatus&, const DeviceStatus&) = default;
};

struct PendingStatus {
    std::string id;
    std::string name;
    friend bool operator==(const PendingStatus&, const PendingStatus&) = default;
};

struct StateSnapshot {
    std::string code;
    std::uint64_t secs_left = 0;
    std::uint64_t code_ttl = kCodeTtlSecs;
    bool enabled = true;
    bool wifi_enabled = true;
    bool ble_enabled = true;
    bool apps_enabled = true;
    std::string ble_status;
    std::vector<DeviceStatus> devices;
    std::vector<PendingStatus> pending;
};

// Clock and randomness, replaceable in tests. The defaults are the steady clock, the
// system time and the system's secure random source.
struct StateEnv {
    std::function<std::chrono::steady_clock::time_point()> monotonic_now;
    std::function<std::uint64_t()> unix_now;
    std::function<void(std::span<std::uint8_t>)> random_bytes;
    static StateEnv system();
};

// Identifies the session that owns a live entry (see set_live / clear_live).
using LiveToken = std::uint64_t;

// The guarded fields, for callers that take the lock themselves (AppState::with_locked).
struct StateFields {
    std::string code;
    std::chrono::steady_clock::time_point code_created;
    std::uint32_t attempts = 0;
    bool enabled = true;
    bool wifi_enabled = true;
    bool ble_enabled = true;
    bool apps_enabled = true;
    std::string ble_status = "starting";
    std::vector<Device> devices;
    std::vector<PendingPair> pending;
    struct Live {
        std::string via;
        LiveToken owner = 0;
    };
    std::map<std::string, Live> live;
};

class AppState {
public:
    // A fresh code, all four switches on, ble_status "starting"; `devices` usually comes
    // from load_devices(devices_path).
    AppState(std::filesystem::path devices_path, std::vector<Device> devices,
             StateEnv env = StateEnv::system());
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    const std::filesystem::path& devices_path() const { return devices_path_; }

    // Pairing code.
    std::string take_code();      // the code for one attempt; five attempts use a code up
    std::string current_code();   // refreshes an expired code, then copies it (QR code)
    void new_code();              // replaces the code at once (page command)
    std::string generate_code();  // a fresh code from this state's random source

    // Pair requests.
    std::pair<std::string, OneshotReceiver<bool>> add_pending(std::string_view name);
    std::optional<std::string> pending_name(std::string_view id);
    void remove_pending(std::string_view id);
    // Sends the answer on the first request with this id (when its reply is still
    // there), then removes every request with the id. True exactly when a waiting session
    // took the answer; false for an unknown id or a session that no longer waits.
    bool answer_pending(std::string_view id, bool allow);

    // Devices.
    Result<Device> add_device(std::string_view name, std::string_view pk);
    std::optional<Device> find_device(std::string_view id);
    bool is_paired(std::string_view id);
    void touch_device(std::string_view id);
    Result<void> forget_device(std::string_view id);

    // Live sessions. A live entry belongs to the session that set it: clear_live removes
    // the entry only while it still carries that session's token, so a session that ends
    // never removes the entry of a later session of the same phone.
    LiveToken new_live_token();
    void set_live(std::string_view id, std::string_view via, LiveToken owner);
    void clear_live(std::string_view id, LiveToken owner);

    // Switches and Bluetooth status.
    bool is_enabled();
    void set_enabled(bool on);
    bool is_wifi_enabled();
    void set_wifi_enabled(bool on);
    bool is_ble_enabled();
    void set_ble_enabled(bool on);
    bool is_apps_enabled();
    void set_apps_enabled(bool on);
    void set_ble_status(std::string_view status);

    StateSnapshot snapshot();

    // Wakes after each forget_device made since the receiver last looked.
    WatchReceiver<std::uint64_t> subscribe_changes() const { return changed_.subscribe(); }

    // Runs `f(StateFields&)` under the lock. `f` must not wait or call back into AppState.
    template <class F>
    decltype(auto) with_locked(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(fields_);
    }

private:
    void refresh_code_locked();
    void replace_code_locked();
    // Takes the request with this id out of the list; the caller drops it after unlocking.
    std::vector<PendingPair> take_pending_locked(std::string_view id);

    const std::filesystem::path devices_path_;
    StateEnv env_;
    WatchSender<std::uint64_t> changed_;
    std::mutex mutex_;
    StateFields fields_;
    LiveToken next_token_ = 1;  // guarded by mutex_
};

}  // namespace mirovane
