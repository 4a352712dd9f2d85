/*
 * Maps each request status to the ATT error byte a central is answered with, Success giving zero.
 */
#include "ble_peripheral/events.h"

namespace ble_peripheral {

std::uint8_t att_error(RequestStatus status) {
    switch (status) {
        case RequestStatus::Success: return 0x00;
        case RequestStatus::InvalidHandle: return 0x01;
        case RequestStatus::RequestNotSupported: return 0x06;
        case RequestStatus::InvalidOffset: return 0x07;
        case RequestStatus::UnlikelyError: return 0x0E;
    }
    // Reached only for a value outside the enumerators, which is answered like UnlikelyError.
    return 0x0E;
}

}  // namespace ble_peripheral
