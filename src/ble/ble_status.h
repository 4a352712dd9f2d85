#pragma once
// The short Bluetooth status the page shows, and the Bluetooth task's standard-error lines.
#include <cstdint>
#include <string>
#include <string_view>

namespace mirovane {

// "off" while the radio is off; "on" when the switch is off or advertising runs;
// "unavailable" when both are on but advertising is not running. ("starting" is the
// state's initial value, before the task has started up.)
std::string_view ble_status_text(bool powered, bool switch_on, bool advertising);

namespace ble_line {
std::string timed_out(std::string_view step);
std::string service_failed(std::string_view error_display);
std::string unavailable(std::string_view why);
std::string ready(bool powered, bool allowed, bool advertising);
std::string radio(bool on);
std::string phone(std::string_view client, bool subscribed);
std::string started_link(std::string_view client, std::uint32_t link_id);
std::string too_long(std::uint32_t link_id);
std::string bad_text(std::uint32_t link_id);
std::string notify_failed(std::uint32_t link_id);
std::string central_cut(std::string_view client);
std::string advertising_released();
}  // namespace ble_line

}  // namespace mirovane
