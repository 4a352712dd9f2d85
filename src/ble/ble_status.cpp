/*
 * Maps the radio, switch and advertising flags to the page's short status word, and builds each
 * standard-error line the Bluetooth task logs. Link ids go through link_hex and centrals through
 * short_id, so every line about the same link or phone names it the same way.
 */
#include "ble/ble_status.h"

#include "ble/frame.h"
#include "ble/link_table.h"

namespace mirovane {

// Power off wins over the other two flags. With power on, a switch that is off still reads "on",
// and so does a running advertisement. Only powered=true, switch_on=true and advertising=false
// gives "unavailable".
std::string_view ble_status_text(bool powered, bool switch_on, bool advertising) {
    if (!powered) return "off";
    if (!switch_on || advertising) return "on";
    return "unavailable";
}

namespace ble_line {

namespace {
const char* word(bool b) { return b ? "true" : "false"; }
// Shared prefix of the per-link lines: link(0x1a, "x") gives "[ble] link 0000001a: x".
std::string link(std::uint32_t id, std::string_view what) { return "[ble] link " + link_hex(id) + ": " + std::string(what); }
}  // namespace

std::string timed_out(std::string_view step) { return "[ble] " + std::string(step) + " timed out"; }
std::string service_failed(std::string_view error_display) {
    return "bluetooth service failed: " + std::string(error_display);
}
std::string unavailable(std::string_view why) { return "bluetooth unavailable: " + std::string(why); }
std::string ready(bool powered, bool allowed, bool advertising) {
    return std::string("[ble] ready: powered=") + word(powered) + " allowed=" + word(allowed) +
           " advertising=" + word(advertising);
}
std::string radio(bool on) { return std::string("[ble] radio ") + (on ? "on" : "off"); }
std::string phone(std::string_view client, bool subscribed) {
    return "[ble] phone " + short_id(client) + (subscribed ? " subscribed" : " left");
}
std::string started_link(std::string_view client, std::uint32_t link_id) {
    return "[ble] phone " + short_id(client) + " started link " + link_hex(link_id);
}
std::string too_long(std::uint32_t link_id) { return link(link_id, "message too long, closing"); }
std::string bad_text(std::uint32_t link_id) { return link(link_id, "session ended or bad text, closing"); }
std::string notify_failed(std::uint32_t link_id) { return link(link_id, "notify failed, closing"); }
std::string central_cut(std::string_view client) {
    return "[ble] phone " + short_id(client) + ": too many writes waiting, closing its links";
}
std::string advertising_released() { return "[ble] advertising ended by the system"; }

}  // namespace ble_line

}  // namespace mirovane
