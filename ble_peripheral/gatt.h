#pragma once
// The plain description of a GATT service that the owner hands to add_service, and the
// pure rules that turn it into attribute flags and protection levels.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ble_peripheral/uuid.h"

namespace ble_peripheral {

using Bytes = std::vector<std::uint8_t>;

enum class CharacteristicProperty : std::uint8_t {
    Broadcast,
    Read,
    WriteWithoutResponse,
    Write,
    AuthenticatedSignedWrites,
    Notify,
    NotifyEncryptionRequired,
    Indicate,
    IndicateEncryptionRequired,
    ExtendedProperties,
};

enum class AttributePermission : std::uint8_t {
    Readable,
    Writeable,
    ReadEncryptionRequired,
    WriteEncryptionRequired,
};

enum class ProtectionLevel : std::uint8_t { Plain = 0, EncryptionRequired = 2 };

struct BleDescriptor {
    std::vector<AttributePermission> permissions;
    std::optional<Bytes> value;  // static value; none when absent
    Uuid uuid{};
};

// The default is a readable, writable, notifying characteristic with the nil UUID.
struct BleCharacteristic {
    std::vector<CharacteristicProperty> properties{CharacteristicProperty::Read, CharacteristicProperty::Write,
                                                   CharacteristicProperty::Notify};
    std::vector<AttributePermission> permissions{AttributePermission::Readable, AttributePermission::Writeable};
    std::vector<BleDescriptor> descriptors;
    std::optional<Bytes> value;  // static value; none when absent
    Uuid uuid{};
};

struct BleService {
    std::vector<BleCharacteristic> characteristics;  // created in this order
    Uuid uuid{};
};

// The characteristic properties byte of the attribute table: the OR of every listed
// property's bit (the encryption-required variants share the plain variants' bits).
std::uint8_t property_flags(const std::vector<CharacteristicProperty>& properties);

ProtectionLevel read_protection(const std::vector<AttributePermission>& permissions);
ProtectionLevel write_protection(const std::vector<AttributePermission>& permissions);

// The flag words of the system Bluetooth daemon's GATT interfaces, in a fixed order and
// without repeats: properties first, then "encrypt-read" and "encrypt-write".
std::vector<std::string> characteristic_flag_words(const BleCharacteristic& characteristic);
// A descriptor's flag words: "read" when it has a value, plus the encryption words.
std::vector<std::string> descriptor_flag_words(const BleDescriptor& descriptor);

}  // namespace ble_peripheral
