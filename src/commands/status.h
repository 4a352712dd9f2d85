#pragma once
// The record the popover page polls once a second. It is a fixed record: its JSON keys
// keep the declared order (the page and outside checks compare the text).
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/net_interfaces.h"
#include "state/app_state.h"  // DeviceStatus, PendingStatus

namespace mirovane {

struct UpdateInfo {
    std::string version;
    std::optional<std::string> notes;
    bool installing = false;
    friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

struct Status {
    std::string code;
    std::uint64_t secs_left = 0;
    std::uint64_t code_ttl = 300;
    bool enabled = true;
    bool wifi_enabled = true;
    bool ble_enabled = true;
    bool apps_enabled = true;
    std::string ble_status;
    std::vector<DeviceStatus> devices;
    std::vector<PendingStatus> pending;
    std::string name;
    std::string ip;
    std::uint16_t port = 0;
    std::string os;
    std::string net_status;
    std::string version;
    std::optional<UpdateInfo> update;
    bool input_allowed = true;
    std::string update_check;
    bool firewall_ok = true;
    friend bool operator==(const Status&, const Status&) = default;
};

// Compact JSON, keys in declared order, invalid UTF-8 replaced.
std::string status_json(const Status& status);

// status_json for the page's once-a-second poll. Between two polls usually only the code's
// remaining seconds move: a status equal to the last one but for those is answered from the
// last text around that number, without building the record again. Thread-safe.
class StatusText {
public:
    std::string json(const Status& status);

private:
    std::mutex mutex_;
    std::optional<Status> last_;  // its secs_left always 0
    std::string head_;            // the text up to the remaining seconds
    std::string tail_;            // and after them
};

// "on" when any address is in 10/8, 172.16/12 or 192.168/16; loopback, link-local and
// shared (100.64/10) addresses never count.
std::string net_status(const std::vector<NetInterface>& interfaces);

}  // namespace mirovane
