#pragma once
// A phone paired before the helper starts: the helper's identity key file and a device list
// holding the phone in the data folder, and the phone told its device id and the helper's key.
#include <filesystem>
#include <fstream>
#include <string>

#include "secure/identity.h"
#include "state/device_store.h"
#include "support/phone_client.h"

namespace mirovane::e2e {

// False when the device list cannot be written.
inline bool pair_beforehand(const std::filesystem::path& data_dir, PhoneClient& phone) {
    Bytes32 secret;
    secret.fill(7);
    std::ofstream(data_dir / "identity.key", std::ios::binary)
        .write(reinterpret_cast<const char*>(secret.data()), secret.size());
    const Identity identity = identity_from_secret(secret);
    const Device device{"0123456789abcdef", phone.name(), phone.public_key_text(), 0};
    if (!save_devices(data_dir / std::string(kDevicesFileName), {device})) return false;
    phone.set_pairing(device.id, identity.public_key);
    return true;
}

}  // namespace mirovane::e2e
