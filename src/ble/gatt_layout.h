#pragma once
// The helper's one GATT service: phones write frames to one characteristic, receive
// frames as notifications of another, and read the info record from a third.
#include "ble_peripheral/gatt.h"
#include "ble_peripheral/uuid.h"

namespace mirovane {

inline constexpr ble_peripheral::Uuid kBleServiceUuid = *ble_peripheral::parse_uuid("6f2a0001-5b1e-4a8a-9c3e-2d7b1e0c4a11");
inline constexpr ble_peripheral::Uuid kBleWriteUuid = *ble_peripheral::parse_uuid("6f2a0002-5b1e-4a8a-9c3e-2d7b1e0c4a11");
inline constexpr ble_peripheral::Uuid kBleNotifyUuid = *ble_peripheral::parse_uuid("6f2a0003-5b1e-4a8a-9c3e-2d7b1e0c4a11");
inline constexpr ble_peripheral::Uuid kBleInfoUuid = *ble_peripheral::parse_uuid("6f2a0004-5b1e-4a8a-9c3e-2d7b1e0c4a11");

// The service as add_service takes it: write, notify, info, in this order; no static
// values, no descriptors.
ble_peripheral::BleService ble_service();

}  // namespace mirovane
