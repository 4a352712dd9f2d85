#pragma once
// Thin wrappers over libsodium for the primitives the protocol names (SHA-256/512,
// HMAC-SHA256, HKDF-SHA256, X25519, ChaCha20-Poly1305 IETF) and the random source seam.
#include <functional>
#include <initializer_list>
#include <optional>

#include "secure/bytes.h"

namespace mirovane {

// Fills the span with random bytes. Tests pass a fixed source to get known answers.
using RandomSource = std::function<void(std::span<std::uint8_t>)>;
void system_random(std::span<std::uint8_t> out);

// Initialises libsodium once; a failure is a panic. Every wrapper calls it.
void ensure_sodium();

using ByteParts = std::initializer_list<std::span<const std::uint8_t>>;

Bytes32 sha256(ByteParts parts);
std::array<std::uint8_t, 64> sha512(ByteParts parts);
// HMAC-SHA256 of the concatenated parts, a key of any length (RFC 2104).
Bytes32 hmac_sha256(std::span<const std::uint8_t> key, ByteParts parts);
// HMAC-SHA256 under a 32-byte key of a, b and c joined.
Bytes32 hmac_sha256(const Bytes32& key, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                    std::span<const std::uint8_t> c);
// HKDF-SHA256 (RFC 5869).
Bytes32 hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm);
Bytes hkdf_expand(std::span<const std::uint8_t, 32> prk, std::span<const std::uint8_t> info, std::size_t length);

// X25519 (RFC 7748). A small-order peer key gives all zeros; the result is used as is.
Bytes32 x25519(std::span<const std::uint8_t, 32> secret, std::span<const std::uint8_t, 32> peer);
Bytes32 x25519_base(std::span<const std::uint8_t, 32> secret);

// ChaCha20-Poly1305 IETF (RFC 8439), tag appended.
using Nonce = std::array<std::uint8_t, 12>;
// Four zero bytes then the counter as 64-bit little-endian.
Nonce counter_nonce(std::uint64_t counter);
Bytes aead_seal(std::span<const std::uint8_t, 32> key, const Nonce& nonce, std::span<const std::uint8_t> plaintext,
                std::span<const std::uint8_t> ad = {});
// Nothing when the box is shorter than the tag or the tag does not verify.
std::optional<SecretBytes> aead_open(std::span<const std::uint8_t, 32> key, const Nonce& nonce,
                                     std::span<const std::uint8_t> box, std::span<const std::uint8_t> ad = {});

}  // namespace mirovane
