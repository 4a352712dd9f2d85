/*
 * Builds the GATT service description with three characteristics under kBleServiceUuid: one takes
 * writes with or without response, one only notifies, and one is only read.
 */
#include "ble/gatt_layout.h"

namespace mirovane {

ble_peripheral::BleService ble_service() {
    using ble_peripheral::AttributePermission;
    using ble_peripheral::BleCharacteristic;
    using ble_peripheral::CharacteristicProperty;
    // WriteWithoutResponse is offered beside Write, so a central may send frames without waiting
    // for a response to each write.
    BleCharacteristic write{.properties = {CharacteristicProperty::Write, CharacteristicProperty::WriteWithoutResponse},
                            .permissions = {AttributePermission::Writeable},
                            .uuid = kBleWriteUuid};
    BleCharacteristic notify{.properties = {CharacteristicProperty::Notify},
                             .permissions = {AttributePermission::Readable},
                             .uuid = kBleNotifyUuid};
    BleCharacteristic info{.properties = {CharacteristicProperty::Read},
                           .permissions = {AttributePermission::Readable},
                           .uuid = kBleInfoUuid};
    return {.characteristics = {write, notify, info}, .uuid = kBleServiceUuid};
}

}  // namespace mirovane
