#include "ble/ble_info.h"

#include <nlohmann/json.hpp>

#include "secure/labels.h"

namespace mirovane {

std::string ble_info(std::string_view host_name) {
    // Declared order is ascending already; an unreadable name cannot break the record.
    nlohmann::ordered_json record;
    record["name"] = std::string(host_name);
    record["os"] = "linux";
    record["v"] = kProtocolVersion;
    return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<std::uint8_t> read_from(std::string_view value, std::uint64_t offset) {
    if (offset >= value.size()) return {};
    return std::vector<std::uint8_t>(value.begin() + static_cast<std::ptrdiff_t>(offset), value.end());
}

}  // namespace mirovane
