/*
 * Writes 32 lower-case hex digits, with a hyphen before bytes 4, 6, 8 and 10, giving the
 * 8-4-4-4-12 grouping.
 */
#include "ble_peripheral/uuid.h"

namespace ble_peripheral {

std::string uuid_text(const Uuid& uuid) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[uuid[i] >> 4];
        out += kHex[uuid[i] & 0x0f];
    }
    return out;
}

}  // namespace ble_peripheral
