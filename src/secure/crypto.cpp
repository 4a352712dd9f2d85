/*
 * Implements crypto.h on libsodium. The hashing, random, key-agreement and AEAD functions call
 * ensure_sodium before any primitive. The streaming hashes and HMACs feed each part in order, as
 * if the parts were joined, then zero their state. HKDF is built from hmac_sha256: extract is one
 * HMAC keyed by the salt, and expand chains HMAC blocks. Decryption writes into a SecretBytes, so
 * a plaintext is wiped when it is dropped.
 */
#include "secure/crypto.h"

#include <sodium.h>

#include "core/panic.h"

namespace mirovane {

void wipe(std::span<std::uint8_t> bytes) noexcept {
    // The empty check keeps sodium_memzero from getting an empty span's data pointer, which may be
    // null.
    if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

void ensure_sodium() {
    // A function-local static runs sodium_init once, even with several threads; it returns 0 on a
    // first success and 1 when already initialised, so only a negative result fails.
    static const bool ready = sodium_init() >= 0;
    if (!ready) panic("libsodium failed to initialise");
}

void system_random(std::span<std::uint8_t> out) {
    ensure_sodium();
    randombytes_buf(out.data(), out.size());
}

Bytes32 sha256(ByteParts parts) {
    ensure_sodium();
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    for (auto p : parts) crypto_hash_sha256_update(&st, p.data(), p.size());
    Bytes32 out;
    crypto_hash_sha256_final(&st, out.data());
    // The state is zeroed because it buffers part of the input being hashed, which may be secret.
    sodium_memzero(&st, sizeof st);
    return out;
}

std::array<std::uint8_t, 64> sha512(ByteParts parts) {
    ensure_sodium();
    crypto_hash_sha512_state st;
    crypto_hash_sha512_init(&st);
    for (auto p : parts) crypto_hash_sha512_update(&st, p.data(), p.size());
    std::array<std::uint8_t, 64> out;
    crypto_hash_sha512_final(&st, out.data());
    sodium_memzero(&st, sizeof st);
    return out;
}

Bytes32 hmac_sha256(std::span<const std::uint8_t> key, ByteParts parts) {
    ensure_sodium();
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, key.data(), key.size());
    for (auto p : parts) crypto_auth_hmacsha256_update(&st, p.data(), p.size());
    Bytes32 out;
    crypto_auth_hmacsha256_final(&st, out.data());
    // Zeroed like the hash states, since the HMAC state carries padding derived from the key.
    sodium_memzero(&st, sizeof st);
    return out;
}

Bytes32 hmac_sha256(const Bytes32& key, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                    std::span<const std::uint8_t> c) {
    return hmac_sha256(std::span<const std::uint8_t>(key), {a, b, c});
}

Bytes32 hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm) {
    return hmac_sha256(salt, {ikm});
}

Bytes hkdf_expand(std::span<const std::uint8_t, 32> prk, std::span<const std::uint8_t> info, std::size_t length) {
    // The one-byte counter runs from 1 to 255, so at most 255 blocks of 32 bytes exist; the check
    // keeps it from wrapping.
    if (length > 255 * 32) panic("HKDF output too long");
    Bytes out;
    out.reserve(length);
    Secret<32> block;
    std::size_t block_len = 0;
    for (std::uint8_t i = 1; out.size() < length; ++i) {
        const std::uint8_t counter[1] = {i};
        // T(i) = HMAC(prk, T(i-1) | info | i), with T(0) empty because block_len starts at 0.
        // Example: a length of 40 takes all 32 bytes of T(1), then 8 bytes of T(2).
        block.array() = hmac_sha256(prk, {std::span<const std::uint8_t>(block.data(), block_len), info, counter});
        block_len = 32;
        std::size_t take = std::min<std::size_t>(32, length - out.size());
        out.insert(out.end(), block.data(), block.data() + take);
    }
    return out;
}

Bytes32 x25519(std::span<const std::uint8_t, 32> secret, std::span<const std::uint8_t, 32> peer) {
    ensure_sodium();
    Bytes32 out{};
    // -1 means an all-zero result (small-order peer); the zero output is used as is.
    if (crypto_scalarmult(out.data(), secret.data(), peer.data()) != 0) wipe(out);
    return out;
}

Bytes32 x25519_base(std::span<const std::uint8_t, 32> secret) {
    ensure_sodium();
    Bytes32 out{};
    if (crypto_scalarmult_base(out.data(), secret.data()) != 0) wipe(out);
    return out;
}

Nonce counter_nonce(std::uint64_t counter) {
    Nonce n{};
    // Example: counter 0x0102 gives n[4] = 0x02 and n[5] = 0x01, with zeros elsewhere.
    for (int i = 0; i < 8; ++i) n[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
    return n;
}

Bytes aead_seal(std::span<const std::uint8_t, 32> key, const Nonce& nonce, std::span<const std::uint8_t> plaintext,
                std::span<const std::uint8_t> ad) {
    ensure_sodium();
    // The output is the ciphertext, as long as the plaintext, followed by the 16-byte tag.
    Bytes out(plaintext.size() + crypto_aead_chacha20poly1305_ietf_ABYTES);
    unsigned long long len = 0;
    // Empty associated data goes to libsodium as a null pointer with length zero.
    if (crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &len, plaintext.data(), plaintext.size(),
                                                  ad.empty() ? nullptr : ad.data(), ad.size(), nullptr,
                                                  nonce.data(), key.data()) != 0 ||
        len != out.size())
        panic("encryption cannot fail");
    return out;
}

std::optional<SecretBytes> aead_open(std::span<const std::uint8_t, 32> key, const Nonce& nonce,
                                     std::span<const std::uint8_t> box, std::span<const std::uint8_t> ad) {
    ensure_sodium();
    // A box shorter than the tag cannot verify, and it would underflow the size computed below.
    if (box.size() < crypto_aead_chacha20poly1305_ietf_ABYTES) return std::nullopt;
    // Decrypting straight into a SecretBytes means the buffer is wiped even when verification
    // fails and it is dropped.
    SecretBytes out(Bytes(box.size() - crypto_aead_chacha20poly1305_ietf_ABYTES));
    unsigned long long len = 0;
    if (crypto_aead_chacha20poly1305_ietf_decrypt(out.vec().data(), &len, nullptr, box.data(), box.size(),
                                                  ad.empty() ? nullptr : ad.data(), ad.size(), nonce.data(),
                                                  key.data()) != 0)
        return std::nullopt;
    out.vec().resize(len);
    return out;
}

}  // namespace mirovane
