/*
 * Turns a characteristic's property list into the attribute table's properties byte, and a
 * permission list into read and write protection levels. characteristic_flag_words ORs the
 * properties into that byte and then walks kWords. As a result, its words come out in bit order,
 * and each appears once even when two properties share a bit. Both word builders end by appending
 * the encryption words, which they derive from read_protection and write_protection.
 */
#include "ble_peripheral/gatt.h"

#include <algorithm>

namespace ble_peripheral {

namespace {

// Both the plain and the encryption-required variants of Notify map to 0x10, and both variants of
// Indicate map to 0x20, so the byte never carries the encryption part. The return after the switch
// covers a value outside the enumerators.
std::uint8_t flag_of(CharacteristicProperty p) {
    switch (p) {
        case CharacteristicProperty::Broadcast: return 0x01;
        case CharacteristicProperty::Read: return 0x02;
        case CharacteristicProperty::WriteWithoutResponse: return 0x04;
        case CharacteristicProperty::Write: return 0x08;
        case CharacteristicProperty::AuthenticatedSignedWrites: return 0x40;
        case CharacteristicProperty::Notify:
        case CharacteristicProperty::NotifyEncryptionRequired: return 0x10;
        case CharacteristicProperty::Indicate:
        case CharacteristicProperty::IndicateEncryptionRequired: return 0x20;
        case CharacteristicProperty::ExtendedProperties: return 0x80;
    }
    return 0;
}

bool has(const std::vector<AttributePermission>& list, AttributePermission p) {
    return std::find(list.begin(), list.end(), p) != list.end();
}

// Flag words in bit order, each once.
constexpr std::pair<std::uint8_t, const char*> kWords[] = {
    {0x01, "broadcast"}, {0x02, "read"},   {0x04, "write-without-response"},         {0x08, "write"},
    {0x10, "notify"},    {0x20, "indicate"}, {0x40, "authenticated-signed-writes"}, {0x80, "extended-properties"},
};

void add_encryption_words(const std::vector<AttributePermission>& permissions, std::vector<std::string>& out) {
    if (read_protection(permissions) == ProtectionLevel::EncryptionRequired) out.emplace_back("encrypt-read");
    if (write_protection(permissions) == ProtectionLevel::EncryptionRequired) out.emplace_back("encrypt-write");
}

}  // namespace

std::uint8_t property_flags(const std::vector<CharacteristicProperty>& properties) {
    std::uint8_t flags = 0;
    // Duplicates collapse here: the default {Read, Write, Notify} gives 0x02|0x08|0x10 = 0x1a, and
    // adding NotifyEncryptionRequired leaves it at 0x1a.
    for (auto p : properties) flags |= flag_of(p);
    return flags;
}

// Only the presence of the encryption entry counts; an empty list, or one with just Readable,
// gives Plain.
ProtectionLevel read_protection(const std::vector<AttributePermission>& permissions) {
    return has(permissions, AttributePermission::ReadEncryptionRequired) ? ProtectionLevel::EncryptionRequired
                                                                          : ProtectionLevel::Plain;
}

ProtectionLevel write_protection(const std::vector<AttributePermission>& permissions) {
    return has(permissions, AttributePermission::WriteEncryptionRequired) ? ProtectionLevel::EncryptionRequired
                                                                           : ProtectionLevel::Plain;
}

std::vector<std::string> characteristic_flag_words(const BleCharacteristic& characteristic) {
    const std::uint8_t flags = property_flags(characteristic.properties);
    std::vector<std::string> out;
    // Walking the table instead of the property list fixes the order, so the default
    // characteristic yields "read", "write", "notify".
    for (const auto& [bit, word] : kWords)
        if (flags & bit) out.emplace_back(word);
    add_encryption_words(characteristic.permissions, out);
    return out;
}

std::vector<std::string> descriptor_flag_words(const BleDescriptor& descriptor) {
    std::vector<std::string> out;
    // Any present value makes the descriptor readable, even a zero-byte one; the Readable
    // permission is not consulted.
    if (descriptor.value) out.emplace_back("read");
    add_encryption_words(descriptor.permissions, out);
    return out;
}

}  // namespace ble_peripheral
