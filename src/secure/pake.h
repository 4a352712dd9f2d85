#pragma once
// SPAKE2 over ristretto255, the phone as initiator and the helper as responder.
//
//   w = Scalar(SHA-512(PAKE_LABEL || code))        Scalar(64 bytes) = LE integer mod l
//   M = FromHash(SHA-512(PAKE_M_LABEL)), N = FromHash(SHA-512(PAKE_N_LABEL))
//   phone:  T = x*B + w*M                               -> "pake1" {"T"}
//   helper: S = y*B + w*N,  Z = y*(T - w*M)
//           K = SHA-256(PAKE_LABEL || T || S || Z)     -> "pake2" {"S", "mac"}
//           mac = HMAC(K, HELPER_CONFIRM_LABEL || T || S)
//   phone:  Z = x*(S - w*N), checks mac              -> "pake3" {"mac", "box"}
//           mac = HMAC(K, PHONE_CONFIRM_LABEL || T || S), box = AEAD(K, counter 1, PhoneHello)
//   helper: checks mac; answers "paired" with box = AEAD(K, counter 2, PairedInfo)
//
// K omits w and the identities (unlike RFC 9382); it is used for pairing only.
#include <optional>
#include <string_view>

#include "secure/bytes.h"
#include "secure/crypto.h"

namespace mirovane {

// Kept by the session from "pake1" to the following "pake3". Wipes K when dropped.
struct PakeState {
    Bytes32 t{};    // the phone's T as received
    Bytes32 s{};    // the helper's S
    Bytes32 key{};  // K
    PakeState() = default;
    PakeState(const PakeState&) = default;
    PakeState& operator=(const PakeState&) = default;
    ~PakeState();
};

inline constexpr std::uint64_t kPhoneHelloBoxCounter = 1;
inline constexpr std::uint64_t kPairedBoxCounter = 2;

// Derived constants, exposed for tests and the protocol document.
Bytes32 pake_password_scalar(std::string_view code);
const Bytes32& pake_m();
const Bytes32& pake_n();

// The element derivation of RFC 9496 over 64 uniform bytes.
Bytes32 ristretto255_from_hash(const std::array<std::uint8_t, 64>& uniform);

// True when `encoding` is a canonical ristretto255 encoding that decodes (the identity,
// 32 zero bytes, included). A set top bit is refused here before libsodium sees it.
bool is_valid_element(std::span<const std::uint8_t, 32> encoding);

// The helper's answer to "pake1": nothing when T is not a valid element. `rng` supplies the
// 64 bytes of y.
std::optional<PakeState> pake_respond(std::string_view code, const Bytes32& t, const RandomSource& rng = system_random);
// The "mac" of "pake2".
Bytes32 helper_confirmation(const PakeState& st);
// The "mac" the phone must send in "pake3".
Bytes32 phone_confirmation(const PakeState& st);
// True only for exactly 32 bytes equal to the phone's confirmation (constant time).
bool verify_client_mac(const PakeState& st, std::span<const std::uint8_t> mac);
// Opens the "pake3" box (counter 1): nothing when short or forged.
std::optional<SecretBytes> open_pairing_box(std::span<const std::uint8_t> box, const PakeState& st);
// Seals the "paired" box (counter 2). Panics "encryption cannot fail" on a library failure.
Bytes seal_paired_box(const PakeState& st, std::span<const std::uint8_t> plaintext);

// The initiator's side (phones, tests): x from 64 bytes of `rng`.
struct PakeInitiator {
    Bytes32 x{};   // scalar, wiped on drop
    Bytes32 w{};
    Bytes32 t{};   // T to send
    ~PakeInitiator();
};
PakeInitiator pake_start(std::string_view code, const RandomSource& rng = system_random);
// Nothing when S is not a valid element. The result holds T, S and K like the helper's.
std::optional<PakeState> pake_finish(const PakeInitiator& init, const Bytes32& s);

}  // namespace mirovane
