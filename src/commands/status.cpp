/*
 * Renders the status record as compact JSON with keys in a fixed order, caches that text around
 * the changing seconds count so repeated polls reuse it, and reports "on" when an interface has a
 * private IPv4 address.
 */
#include "commands/status.h"

#include <string_view>

#include <nlohmann/json.hpp>

namespace mirovane {

namespace {

using Ordered = nlohmann::ordered_json;

// An absent text becomes JSON null rather than an empty string.
Ordered optional_text(const std::optional<std::string>& text) { return text ? Ordered(*text) : Ordered(nullptr); }

}  // namespace

std::string status_json(const Status& s) {
    Ordered devices = Ordered::array();
    for (const auto& d : s.devices) {
        devices.push_back(Ordered{{"id", d.id},
                                  {"name", d.name},
                                  {"connected", d.connected},
                                  {"via", optional_text(d.via)},
                                  {"last_seen", d.last_seen}});
    }
    Ordered pending = Ordered::array();
    for (const auto& p : s.pending) pending.push_back(Ordered{{"id", p.id}, {"name", p.name}});
    Ordered update = nullptr;
    if (s.update) {
        update = Ordered{{"version", s.update->version},
                         {"notes", optional_text(s.update->notes)},
                         {"installing", s.update->installing}};
    }
    Ordered out = Ordered::object();
    out["code"] = s.code;
    out["secs_left"] = s.secs_left;
    out["code_ttl"] = s.code_ttl;
    out["enabled"] = s.enabled;
    out["wifi_enabled"] = s.wifi_enabled;
    out["ble_enabled"] = s.ble_enabled;
    out["apps_enabled"] = s.apps_enabled;
    out["ble_status"] = s.ble_status;
    out["devices"] = std::move(devices);
    out["pending"] = std::move(pending);
    out["name"] = s.name;
    out["ip"] = s.ip;
    out["port"] = s.port;
    out["os"] = s.os;
    out["net_status"] = s.net_status;
    out["version"] = s.version;
    out["update"] = std::move(update);
    out["input_allowed"] = s.input_allowed;
    out["update_check"] = s.update_check;
    out["firewall_ok"] = s.firewall_ok;
    // An indent of -1 gives compact output with no spaces, and replace keeps invalid UTF-8 from
    // throwing.
    return out.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

std::string StatusText::json(const Status& status) {
    // Zeroing secs_left makes a status that differs only in its seconds compare equal to last_.
    Status key = status;
    key.secs_left = 0;
    std::lock_guard lock(mutex_);
    if (key != last_) {
        // Key names and values are escaped JSON: the marker can only be the field itself.
        static constexpr std::string_view kMarker = "\"secs_left\":0";
        const std::string text = status_json(key);
        const std::size_t at = text.find(kMarker);
        // If the marker is not found, the full text is rendered and nothing is cached.
        if (at == std::string::npos) return status_json(status);
        // head_ ends just before the 0 digit, and tail_ starts after it. With 42 seconds the
        // result reads …"secs_left":42,"code_ttl":….
        head_ = text.substr(0, at + kMarker.size() - 1);
        tail_ = text.substr(at + kMarker.size());
        last_ = std::move(key);
    }
    return head_ + std::to_string(status.secs_left) + tail_;
}

std::string net_status(const std::vector<NetInterface>& interfaces) {
    for (const auto& i : interfaces) {
        const auto& o = i.address.octets;
        // 172.16/12 means a second octet of 16 to 31: 172.20.x.x counts, while 172.32.x.x does
        // not.
        const bool private_range =
            o[0] == 10 || (o[0] == 172 && o[1] >= 16 && o[1] <= 31) || (o[0] == 192 && o[1] == 168);
        // The first private address found decides the answer, and an empty list gives "off".
        if (private_range) return "on";
    }
    return "off";
}

}  // namespace mirovane
