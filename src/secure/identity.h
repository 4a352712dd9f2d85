#pragma once
// The helper's long-term X25519 key pair.
#include <array>
#include <cstdint>
#include <span>

namespace mirovane {

struct Identity {
    std::array<std::uint8_t, 32> secret{};      // as stored, not clamped
    std::array<std::uint8_t, 32> public_key{};  // X25519(secret, 9)
    ~Identity();                                // wipes `secret`
};

// The pair for a stored secret: the secret stays unchanged, the public key is X25519 of it
// (clamped inside the computation, RFC 7748) and the base point 9. Cannot fail.
Identity identity_from_secret(std::span<const std::uint8_t, 32> secret);

}  // namespace mirovane
