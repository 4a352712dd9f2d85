#pragma once
// The info characteristic's record, which phones read before they write anything:
// {"name":<computer name>,"os":"linux","v":2}, compact, keys in ascending order.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirovane {

std::string ble_info(std::string_view host_name);

// The bytes of `value` from `offset` on; empty at or past the end.
std::vector<std::uint8_t> read_from(std::string_view value, std::uint64_t offset);

}  // namespace mirovane
