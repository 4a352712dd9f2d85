/*
 * Derives the two directional session keys from three X25519 agreements and seals or opens
 * envelopes under them. Each side computes its agreements and hands them to keys_from_agreements,
 * which binds the id and both ephemerals into the salt, runs HKDF, and assigns send and receive
 * keys by side. seal_frame and open_frame use and advance the per-direction counters in
 * SessionKeys as nonces, so each key is used with each counter at most once.
 */
#include "secure/session_keys.h"

#include <algorithm>

#include "core/base64.h"
#include "secure/labels.h"

namespace mirovane {
namespace {

SessionKeys keys_from_agreements(std::string_view id, const Bytes32& phone_ephemeral, const Bytes32& helper_ephemeral,
                                 const Secret<32>& dh1, const Secret<32>& dh2, const Secret<32>& dh3,
                                 bool helper_side) {
    // Both ephemerals and the id enter the salt, so a different id or a different ephemeral yields
    // unrelated keys.
    Bytes32 salt = sha256({as_bytes(kSessionLabel), as_bytes(id), phone_ephemeral, helper_ephemeral});
    // The order dh1, dh2, dh3 must match on both sides. The helper's dh2 (I_secret with E_p)
    // equals the phone's dh2 (e_p with the helper's public key), and dh3 likewise pairs with the
    // phone's dh3.
    Secret<96> joined;
    std::copy(dh1.array().begin(), dh1.array().end(), joined.data());
    std::copy(dh2.array().begin(), dh2.array().end(), joined.data() + 32);
    std::copy(dh3.array().begin(), dh3.array().end(), joined.data() + 64);
    Secret<32> prk(hkdf_extract(salt, joined.span()));
    SecretBytes p2h(hkdf_expand(prk.span(), as_bytes(kPhoneToHelperLabel), 32));
    SecretBytes h2p(hkdf_expand(prk.span(), as_bytes(kHelperToPhoneLabel), 32));
    SessionKeys keys;
    // The helper seals with the helper->phone key and a phone with the phone->helper key, so one
    // side's send_key is the other side's recv_key.
    const auto& send = helper_side ? h2p : p2h;
    const auto& recv = helper_side ? p2h : h2p;
    std::copy(send.vec().begin(), send.vec().end(), keys.send_key.begin());
    std::copy(recv.vec().begin(), recv.vec().end(), keys.recv_key.begin());
    return keys;
}

}  // namespace

SessionKeys::~SessionKeys() {
    wipe(send_key);
    wipe(recv_key);
}

std::optional<Bytes32> decode_key32(std::string_view text) {
    auto bytes = b64_decode(text);
    // Anything other than exactly 32 decoded bytes is refused; 31 or 33 bytes give nothing.
    if (!bytes || bytes->size() != 32) return std::nullopt;
    Bytes32 out;
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

std::pair<Bytes32, SessionKeys> derive_session_keys(std::string_view id, const Identity& identity,
                                                    const Bytes32& device_pk, const Bytes32& phone_ephemeral,
                                                    const RandomSource& rng) {
    Secret<32> e_h;
    // A fresh ephemeral secret is drawn for each call, so every greeting yields new keys.
    rng(e_h.span());
    Bytes32 helper_ephemeral = x25519_base(e_h.span());
    Secret<32> dh1(x25519(e_h.span(), phone_ephemeral));
    Secret<32> dh2(x25519(identity.secret, phone_ephemeral));
    Secret<32> dh3(x25519(e_h.span(), device_pk));
    return {helper_ephemeral, keys_from_agreements(id, phone_ephemeral, helper_ephemeral, dh1, dh2, dh3, true)};
}

SessionKeys derive_phone_session_keys(std::string_view id, std::span<const std::uint8_t, 32> phone_secret,
                                      std::span<const std::uint8_t, 32> ephemeral_secret, const Bytes32& helper_pk,
                                      const Bytes32& helper_ephemeral) {
    Bytes32 phone_ephemeral = x25519_base(ephemeral_secret);
    Secret<32> dh1(x25519(ephemeral_secret, helper_ephemeral));
    Secret<32> dh2(x25519(ephemeral_secret, helper_pk));
    Secret<32> dh3(x25519(phone_secret, helper_ephemeral));
    return keys_from_agreements(id, phone_ephemeral, helper_ephemeral, dh1, dh2, dh3, false);
}

Bytes seal_frame(SessionKeys& keys, std::span<const std::uint8_t> plaintext) {
    // The counter is advanced only after sealing, so the first envelope uses nonce counter 0.
    Bytes box = aead_seal(keys.send_key, counter_nonce(keys.send_seq), plaintext);
    ++keys.send_seq;
    return box;
}

std::optional<SecretBytes> open_frame(std::span<const std::uint8_t> envelope, SessionKeys& keys) {
    auto plain = aead_open(keys.recv_key, counter_nonce(keys.recv_seq), envelope);
    // The counter is advanced only on success, so a forged envelope leaves the next expected
    // counter unchanged.
    if (plain) ++keys.recv_seq;
    return plain;
}

}  // namespace mirovane
