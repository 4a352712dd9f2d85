/*
 * Plays the phone's side of the protocol as a chain of steps, each needing state the one before
 * left. pake1 keeps a PAKE initiator that pake3 completes into pake_. paired opens the helper's
 * box with pake_'s key and stores the device id and helper key, which set_pairing can also supply.
 * hello draws an ephemeral key, hello_ack combines it with the stored values into keys_, and seal
 * and open frame traffic with keys_. Every incoming text must be a JSON object with the expected
 * "t" tag.
 */
#include "support/phone_client.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/base64.h"

namespace mirovane {
namespace {

using json = nlohmann::json;

// A non-throwing parse: invalid JSON and non-objects both give nullopt.
std::optional<json> parse_object(std::string_view text) {
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

// A missing or non-string field gives nullopt; callers turn it into "" with value_or and let
// decoding reject it.
std::optional<std::string> string_field(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Quotes at most 200 characters of the received text.
Error unexpected(std::string_view want, std::string_view text) {
    return err("expected " + std::string(want) + ", got " + std::string(text.substr(0, 200)));
}

}  // namespace

// Fills the long-term secret from rng and derives its X25519 public key.
PhoneClient::PhoneClient(std::string name, RandomSource rng) : name_(std::move(name)), rng_(std::move(rng)) {
    rng_(secret_.span());
    public_key_ = x25519_base(secret_.span());
}

PhoneClient::PhoneClient(std::string name, const Bytes32& long_term_secret, RandomSource rng)
    : name_(std::move(name)), rng_(std::move(rng)), secret_(long_term_secret) {
    public_key_ = x25519_base(secret_.span());
}

std::string PhoneClient::public_key_text() const { return b64_encode(public_key_); }

// Each call starts a fresh initiator and clears pake_, so paired() cannot use a key from an
// earlier run.
std::string PhoneClient::pake1(std::string_view code) {
    initiator_.emplace(pake_start(code, rng_));
    pake_.reset();
    return json{{"T", b64_encode(initiator_->t)}, {"t", "pake1"}}.dump();
}

Result<std::string> PhoneClient::pake3(std::string_view pake2_text, bool verify_helper) {
    if (!initiator_) return err("pake3 before pake1");
    auto j = parse_object(pake2_text);
    // A missing or non-string "t" compares unequal to "pake2".
    if (!j || string_field(*j, "t") != "pake2") return unexpected("pake2", pake2_text);
    auto s = decode_key32(string_field(*j, "S").value_or(""));
    auto mac = b64_decode(string_field(*j, "mac").value_or(""));
    if (!s || !mac) return err("pake2 fields do not decode");
    auto st = pake_finish(*initiator_, *s);
    if (!st) return err("S is not a valid element");
    Bytes32 expected = helper_confirmation(*st);
    // The size check comes first, so std::equal never reads past the end of mac.
    if (verify_helper && (mac->size() != expected.size() || !std::equal(expected.begin(), expected.end(), mac->begin())))
        return err("the helper's confirmation does not match (wrong code?)");
    std::string hello = json{{"name", name_}, {"pk", public_key_text()}}.dump();
    // The phone's name and public key travel sealed under the PAKE key, with a fixed counter
    // nonce.
    Bytes box = aead_seal(st->key, counter_nonce(kPhoneHelloBoxCounter), as_bytes(hello));
    Bytes32 my_mac = phone_confirmation(*st);
    // Stored only after every check has passed, so a failing pake3 leaves pake_ empty.
    pake_ = *st;
    return json{{"box", b64_encode(box)}, {"mac", b64_encode(my_mac)}, {"t", "pake3"}}.dump();
}

Result<PairedInfo> PhoneClient::paired(std::string_view paired_text) {
    if (!pake_) return err("paired before pake3");
    auto j = parse_object(paired_text);
    if (!j || string_field(*j, "t") != "paired") return unexpected("paired", paired_text);
    auto box = b64_decode(string_field(*j, "box").value_or(""));
    if (!box) return err("paired box does not decode");
    // Uses the PAKE key again, under a different fixed counter.
    auto plain = aead_open(pake_->key, counter_nonce(kPairedBoxCounter), *box);
    if (!plain) return err("paired box does not open");
    auto info = parse_object(as_text(plain->vec()));
    if (!info) return err("paired box is not a JSON object");
    PairedInfo out;
    out.id = string_field(*info, "id").value_or("");
    out.name = string_field(*info, "name").value_or("");
    out.os = string_field(*info, "os").value_or("");
    auto pk = decode_key32(string_field(*info, "pk").value_or(""));
    // id and pk are required; name and os default to empty.
    if (out.id.empty() || !pk) return err("paired info lacks id or pk");
    out.pk = *pk;
    set_pairing(out.id, out.pk);
    return out;
}

void PhoneClient::set_pairing(std::string device_id, const Bytes32& helper_pk) {
    device_id_ = std::move(device_id);
    helper_pk_ = helper_pk;
}

// Each hello draws a new ephemeral key and drops keys_, so seal and open refuse until the matching
// hello_ack.
std::string PhoneClient::hello(std::uint32_t version) {
    rng_(ephemeral_secret_.span());
    ephemeral_public_ = x25519_base(ephemeral_secret_.span());
    keys_.reset();
    return json{{"e", b64_encode(ephemeral_public_)}, {"id", device_id_}, {"t", "hello"}, {"v", version}}.dump();
}

Result<void> PhoneClient::hello_ack(std::string_view hello_ack_text) {
    auto j = parse_object(hello_ack_text);
    if (!j || string_field(*j, "t") != "hello_ack") return unexpected("hello_ack", hello_ack_text);
    auto e = decode_key32(string_field(*j, "e").value_or(""));
    if (!e) return err("hello_ack key does not decode");
    // Combines both long-term and both ephemeral keys with the device id.
    keys_ = derive_phone_session_keys(device_id_, secret_.span(), ephemeral_secret_.span(), helper_pk_, *e);
    return {};
}

std::string PhoneClient::seal(std::string_view command_json) {
    // Unlike open, a call out of order here panics instead of returning an error.
    if (!keys_) panic("PhoneClient::seal before hello_ack");
    Bytes envelope = seal_frame(*keys_, as_bytes(command_json));
    return json{{"c", b64_encode(envelope)}, {"t", "x"}}.dump();
}

Result<std::string> PhoneClient::open(std::string_view x_text) {
    if (!keys_) return err("open before hello_ack");
    auto j = parse_object(x_text);
    if (!j || string_field(*j, "t") != "x") return unexpected("x", x_text);
    auto c = b64_decode(string_field(*j, "c").value_or(""));
    if (!c) return err("envelope does not decode");
    auto plain = open_frame(*c, *keys_);
    if (!plain) return err("envelope does not open");
    return std::string(as_text(plain->vec()));
}

std::optional<std::string> PhoneClient::tag_of(std::string_view text) {
    auto j = parse_object(text);
    if (!j) return std::nullopt;
    return string_field(*j, "t");
}

}  // namespace mirovane
