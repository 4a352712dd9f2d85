#pragma once
// Session keys from the greeting and the sealed envelope.
//
//   helper: e_h random, E_h = X25519(e_h, 9)
//   dh1 = X25519(e_h, E_p), dh2 = X25519(I_secret, E_p), dh3 = X25519(e_h, P)
//   salt = SHA-256(SESSION_LABEL || id bytes || E_p || E_h)
//   PRK  = HMAC-SHA256(salt, dh1 || dh2 || dh3)                  (HKDF-Extract)
//   phone->helper key = HMAC-SHA256(PRK, PHONE_TO_HELPER_LABEL || 0x01)   (HKDF-Expand, 32)
//   helper->phone key = HMAC-SHA256(PRK, HELPER_TO_PHONE_LABEL || 0x01)
//
// Envelope: ChaCha20-Poly1305 IETF under the direction's key, nonce = 4 zero bytes ||
// LE64(counter), no associated data, tag appended. Counters start at 0 and accept only the
// exact next value, so replayed, skipped, reordered or forged envelopes do not open.
#include <optional>
#include <string_view>
#include <utility>

#include "secure/bytes.h"
#include "secure/crypto.h"
#include "secure/identity.h"

namespace mirovane {

// One greeted session's keys, from the sealing side's point of view: the helper's
// `send_key` is the helper->phone key; a phone's is the phone->helper key. Wiped on drop.
struct SessionKeys {
    Bytes32 send_key{};
    Bytes32 recv_key{};
    std::uint64_t send_seq = 0;
    std::uint64_t recv_seq = 0;
    SessionKeys() = default;
    SessionKeys(const SessionKeys&) = default;
    SessionKeys& operator=(const SessionKeys&) = default;
    ~SessionKeys();
};

// The strict base64 of exactly 32 bytes, or nothing.
std::optional<Bytes32> decode_key32(std::string_view text);

// The helper's side of the greeting: returns E_h (sent as "e" of "hello_ack") and the keys.
// `id` is the "id" of "hello" as received, `device_pk` the stored key P, `phone_ephemeral`
// E_p. All-zero agreements are used as they are. `rng` supplies e_h.
std::pair<Bytes32, SessionKeys> derive_session_keys(std::string_view id, const Identity& identity,
                                                    const Bytes32& device_pk, const Bytes32& phone_ephemeral,
                                                    const RandomSource& rng = system_random);

// The phone's side: `phone_secret` its long-term secret, `ephemeral_secret` e_p,
// `helper_pk` the helper's Identity public key, `helper_ephemeral` E_h.
SessionKeys derive_phone_session_keys(std::string_view id, std::span<const std::uint8_t, 32> phone_secret,
                                      std::span<const std::uint8_t, 32> ephemeral_secret, const Bytes32& helper_pk,
                                      const Bytes32& helper_ephemeral);

// Seals under send_key with send_seq, then advances send_seq. Panics "encryption cannot
// fail" on a library failure.
Bytes seal_frame(SessionKeys& keys, std::span<const std::uint8_t> plaintext);
// Opens under recv_key with recv_seq and advances it; nothing (recv_seq unchanged) when the
// envelope does not open.
std::optional<SecretBytes> open_frame(std::span<const std::uint8_t> envelope, SessionKeys& keys);

}  // namespace mirovane
