/*
 * Carries out both sides of the password exchange over ristretto255 with libsodium. pake_respond
 * (helper) and pake_start/pake_finish (initiator) mix a fresh random scalar with the code-derived
 * scalar w and the fixed elements M and N. Each side ends with a PakeState holding T, S and the
 * transcript key K. The confirmation MACs, the phone's mac check and the two pairing boxes all
 * take that state. The boxes use counters 1 and 2, so the two directions never share a nonce under
 * K.
 */
#include "secure/pake.h"

#include <sodium.h>

#include "core/panic.h"
#include "secure/labels.h"

namespace mirovane {
namespace {

// Treats the 64 bytes as a little-endian integer and reduces it modulo the group order, which
// gives a nearly uniform scalar.
Bytes32 reduce64(const std::array<std::uint8_t, 64>& wide) {
    Bytes32 out;
    crypto_core_ristretto255_scalar_reduce(out.data(), wide.data());
    return out;
}

// Hashes the label with SHA-512 and maps the 64-byte digest to a group element.
Bytes32 element_from_label(std::string_view label) { return ristretto255_from_hash(sha512({as_bytes(label)})); }

// n*P; the identity result (-1 from libsodium) is a valid all-zero encoding here.
Bytes32 mul(const Bytes32& n, const Bytes32& p) {
    Bytes32 out{};
    if (crypto_scalarmult_ristretto255(out.data(), n.data(), p.data()) != 0) wipe(out);
    return out;
}

Bytes32 mul_base(const Bytes32& n) {
    Bytes32 out{};
    if (crypto_scalarmult_ristretto255_base(out.data(), n.data()) != 0) wipe(out);
    return out;
}

Bytes32 add(const Bytes32& a, const Bytes32& b) {
    Bytes32 out{};
    // A failed add or sub stops the program rather than returning a bogus element.
    if (crypto_core_ristretto255_add(out.data(), a.data(), b.data()) != 0) panic("ristretto255 add failed");
    return out;
}

Bytes32 sub(const Bytes32& a, const Bytes32& b) {
    Bytes32 out{};
    if (crypto_core_ristretto255_sub(out.data(), a.data(), b.data()) != 0) panic("ristretto255 sub failed");
    return out;
}

// Draws 64 random bytes instead of 32 so that reduction modulo the order leaves no noticeable
// bias, then wipes the wide buffer.
Bytes32 random_scalar(const RandomSource& rng) {
    std::array<std::uint8_t, 64> wide;
    rng(wide);
    Bytes32 s = reduce64(wide);
    wipe(wide);
    return s;
}

Bytes32 transcript_key(const Bytes32& t, const Bytes32& s, const Bytes32& z) {
    return sha256({as_bytes(kPakeLabel), t, s, z});
}

}  // namespace

Bytes32 ristretto255_from_hash(const std::array<std::uint8_t, 64>& uniform) {
    // Makes sure libsodium is initialised before its first call here.
    ensure_sodium();
    Bytes32 out;
    crypto_core_ristretto255_from_hash(out.data(), uniform.data());
    return out;
}

PakeState::~PakeState() { wipe(key); }
PakeInitiator::~PakeInitiator() {
    wipe(x);
    wipe(w);
}

Bytes32 pake_password_scalar(std::string_view code) {
    auto h = sha512({as_bytes(kPakeLabel), as_bytes(code)});
    Bytes32 w = reduce64(h);
    wipe(h);
    return w;
}

const Bytes32& pake_m() {
    // Computed once, on first use; function-local static initialisation is thread-safe.
    static const Bytes32 m = element_from_label(kPakeMLabel);
    return m;
}

const Bytes32& pake_n() {
    static const Bytes32 n = element_from_label(kPakeNLabel);
    return n;
}

bool is_valid_element(std::span<const std::uint8_t, 32> encoding) {
    ensure_sodium();
    // libsodium 1.0.18 ignores the top bit; such encodings are not canonical.
    if (encoding[31] & 0x80) return false;
    return crypto_core_ristretto255_is_valid_point(encoding.data()) == 1;
}

std::optional<PakeState> pake_respond(std::string_view code, const Bytes32& t, const RandomSource& rng) {
    // T is checked before any secret work; an invalid T yields nothing.
    if (!is_valid_element(t)) return std::nullopt;
    Secret<32> w(pake_password_scalar(code));
    Secret<32> y(random_scalar(rng));
    PakeState st;
    st.t = t;
    st.s = add(mul_base(y.array()), mul(w.array(), pake_n()));
    // Z = y*(T - w*M). When the phone used the same code, T - w*M is x*B, so both sides arrive at
    // x*y*B.
    Secret<32> z(mul(y.array(), sub(t, mul(w.array(), pake_m()))));
    st.key = transcript_key(st.t, st.s, z.array());
    return st;
}

Bytes32 helper_confirmation(const PakeState& st) {
    return hmac_sha256(st.key, as_bytes(kHelperConfirmLabel), st.t, st.s);
}

Bytes32 phone_confirmation(const PakeState& st) {
    return hmac_sha256(st.key, as_bytes(kPhoneConfirmLabel), st.t, st.s);
}

bool verify_client_mac(const PakeState& st, std::span<const std::uint8_t> mac) {
    // The length is checked first because crypto_verify_32 always reads exactly 32 bytes; for
    // example, a 31-byte mac is refused here.
    if (mac.size() != 32) return false;
    Secret<32> expected(phone_confirmation(st));
    return crypto_verify_32(expected.data(), mac.data()) == 0;
}

std::optional<SecretBytes> open_pairing_box(std::span<const std::uint8_t> box, const PakeState& st) {
    Secret<32> key(st.key);
    return aead_open(key.span(), counter_nonce(kPhoneHelloBoxCounter), box);
}

Bytes seal_paired_box(const PakeState& st, std::span<const std::uint8_t> plaintext) {
    Secret<32> key(st.key);
    return aead_seal(key.span(), counter_nonce(kPairedBoxCounter), plaintext);
}

PakeInitiator pake_start(std::string_view code, const RandomSource& rng) {
    PakeInitiator init;
    init.w = pake_password_scalar(code);
    init.x = random_scalar(rng);
    init.t = add(mul_base(init.x), mul(init.w, pake_m()));
    return init;
}

std::optional<PakeState> pake_finish(const PakeInitiator& init, const Bytes32& s) {
    // S is checked just as pake_respond checks T.
    if (!is_valid_element(s)) return std::nullopt;
    PakeState st;
    st.t = init.t;
    st.s = s;
    // Z = x*(S - w*N), which equals x*y*B when the codes match, so K agrees with the helper's.
    Secret<32> z(mul(init.x, sub(s, mul(init.w, pake_n()))));
    st.key = transcript_key(st.t, st.s, z.array());
    return st;
}

}  // namespace mirovane
