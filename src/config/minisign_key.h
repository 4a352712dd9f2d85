#pragma once
// The updater's verification key: standard base64 of a two-line minisign public-key file
// (comment line, key line). The key line decodes to "Ed", an 8-byte key id and the
// Ed25519 public key.
#include <array>
#include <cstdint>
#include <string_view>

#include "core/result.h"

namespace mirovane {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> public_key{};
};

Result<MinisignPublicKey> parse_minisign_pubkey(std::string_view base64_text);

// The key this build was configured with (CMake cache variable MIROVANE_UPDATER_PUBKEY).
std::string_view updater_pubkey();

}  // namespace mirovane
