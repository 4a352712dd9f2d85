// A whole pairing and greeting between the phone-side client and the helper-side
// functions, from fixed inputs. The same run is the worked example in docs/protocol.md:
// every value listed there is recomputed here and compared, so the document cannot drift
// from the code. MIROVANE_PRINT_EXAMPLE=1 prints the block for the document.
#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "secure/hex.h"
#include "secure/labels.h"
#include "secure/messages.h"
#include "secure/pake.h"
#include "support/phone_client.h"
#include "secure/session_keys.h"

namespace mirovane {
namespace {

using test::hex;

// Builds N consecutive bytes from first, wrapping past 255 (run_of<4>(0xfe) is fe ff 00 01). The
// starts and lengths used below (0x00 and 0x40 for 64 bytes; 0x80, 0xa0, 0xc0 and 0xe0 for 32
// bytes) tile the byte range, so no two inputs overlap.
template <std::size_t N>
std::array<std::uint8_t, N> run_of(std::uint8_t first) {
    std::array<std::uint8_t, N> a;
    for (std::size_t i = 0; i < N; ++i) a[i] = static_cast<std::uint8_t>(first + i);
    return a;
}

// Hands out the given byte runs in order, one per call.
RandomSource scripted(std::vector<Bytes> runs) {
    // The list and cursor live behind a shared_ptr, so every copy of the returned function
    // advances the same cursor; a captured value would let each copy replay the script from the
    // start.
    auto state = std::make_shared<std::pair<std::vector<Bytes>, std::size_t>>(std::move(runs), 0);
    return [state](std::span<std::uint8_t> out) {
        auto& [list, next] = *state;
        // Throwing on an extra draw or a wrong size turns any change in how many random bytes a
        // step consumes, or in their order, into a test failure instead of a silently different
        // example.
        if (next >= list.size() || list[next].size() != out.size()) throw std::logic_error("unexpected random draw");
        std::copy(list[next].begin(), list[next].end(), out.begin());
        ++next;
    };
}

// Reduces a 64-byte value modulo the ristretto255 group order to a 32-byte scalar; the example
// prints x and y computed this way from the scripted wide draws.
Bytes32 scalar_of(const std::array<std::uint8_t, 64>& wide) {
    Bytes32 s;
    crypto_core_ristretto255_scalar_reduce(s.data(), wide.data());
    return s;
}

std::string text_of(const std::optional<SecretBytes>& b) { return b ? std::string(as_text(b->vec())) : "<none>"; }

using Values = std::vector<std::pair<std::string, std::string>>;

// Runs the exchange, checking each step, and returns every value in order.
Values run_example() {
    // The vector keeps insertion order, which is both the printed order and the order in which
    // names are checked against the document.
    Values v;
    auto put = [&](std::string name, std::string value) { v.emplace_back(std::move(name), std::move(value)); };

    const std::string code = "ABC123";
    const std::string device_id = "0123456789abcdef";
    const std::string helper_name = "desk";
    const auto x_wide = run_of<64>(0x00);
    const auto y_wide = run_of<64>(0x40);
    const auto phone_secret = run_of<32>(0x80);
    const auto helper_secret = run_of<32>(0xa0);
    const auto phone_eph_secret = run_of<32>(0xc0);
    const auto helper_eph_secret = run_of<32>(0xe0);

    put("code", code);
    put("device_id", device_id);
    put("helper_name", helper_name);
    put("x_random", hex(x_wide));
    put("y_random", hex(y_wide));
    put("phone_secret", hex(phone_secret));
    put("helper_secret", hex(helper_secret));
    put("phone_ephemeral_secret", hex(phone_eph_secret));
    put("helper_ephemeral_secret", hex(helper_eph_secret));

    // The phone's scripted source expects exactly two draws in this order: the 64-byte x input for
    // pake1, then its 32-byte ephemeral secret for hello.
    Identity identity = identity_from_secret(helper_secret);
    PhoneClient phone("Pixel 8", phone_secret,
                      scripted({Bytes(x_wide.begin(), x_wide.end()), Bytes(phone_eph_secret.begin(), phone_eph_secret.end())}));
    put("phone_public", hex(phone.public_key()));
    put("helper_public", hex(identity.public_key));

    // pake1
    const Bytes32 w = pake_password_scalar(code);
    put("w", hex(w));
    put("M", hex(pake_m()));
    put("N", hex(pake_n()));
    const std::string pake1 = phone.pake1(code);
    // x is not exposed by pake1, so it is recorded as the reduction of the scripted wide draw.
    put("x", hex(scalar_of(x_wide)));
    put("pake1", pake1);
    auto p1 = read_plain(pake1);
    EXPECT_TRUE(p1 && std::holds_alternative<plain::Pake1>(*p1));
    auto t = decode_key32(std::get<plain::Pake1>(*p1).t);
    EXPECT_TRUE(t);
    put("T", hex(*t));

    // pake2
    auto st = pake_respond(code, *t, scripted({Bytes(y_wide.begin(), y_wide.end())}));
    EXPECT_TRUE(st);
    const Bytes32 y = scalar_of(y_wide);
    put("y", hex(y));
    put("S", hex(st->s));
    // Z is recomputed as y·(T − w·M) with direct libsodium calls, each returning 0 on success, so
    // the listed Z is checked apart from pake_respond.
    Bytes32 wm, diff, z;
    EXPECT_EQ(crypto_scalarmult_ristretto255(wm.data(), w.data(), pake_m().data()), 0);
    EXPECT_EQ(crypto_core_ristretto255_sub(diff.data(), t->data(), wm.data()), 0);
    EXPECT_EQ(crypto_scalarmult_ristretto255(z.data(), y.data(), diff.data()), 0);
    put("Z", hex(z));
    put("K", hex(st->key));
    const Bytes32 helper_mac = helper_confirmation(*st);
    put("helper_mac", hex(helper_mac));
    const std::string pake2 = write_message(out::Pake2{st->s, helper_mac});
    put("pake2", pake2);

    // pake3
    auto pake3 = phone.pake3(pake2);
    EXPECT_TRUE(pake3.ok()) << (pake3.ok() ? "" : pake3.error());
    EXPECT_EQ(phone.pake()->key, st->key) << "both sides hold the same K";
    // The helper's state is used here, so the recorded MAC is the one the helper expects; the next
    // lines check that pake3 carries exactly it.
    put("phone_mac", hex(phone_confirmation(*st)));
    put("pake3", pake3.value());
    auto p3 = read_plain(pake3.value());
    EXPECT_TRUE(p3 && std::holds_alternative<plain::Pake3>(*p3));
    const auto& p3v = std::get<plain::Pake3>(*p3);
    // A failed base64 decode becomes an empty buffer, which verify_client_mac rejects on length
    // alone.
    EXPECT_TRUE(verify_client_mac(*st, b64_decode(p3v.mac).value_or(Bytes{})));
    auto box = b64_decode(p3v.box);
    EXPECT_TRUE(box);
    auto hello_plain = open_pairing_box(*box, *st);
    put("phone_hello", text_of(hello_plain));
    auto phone_hello = hello_plain ? read_phone_hello(hello_plain->vec()) : std::nullopt;
    EXPECT_TRUE(phone_hello && check_phone_hello(*phone_hello));
    // The phone's hello inside the box must name the same long-term public key the client holds.
    EXPECT_EQ(phone_hello->pk, b64_encode(phone.public_key()));

    // paired
    const std::string info = write_paired_info(PairedInfo{.id = device_id, .name = helper_name, .pk = identity.public_key});
    put("paired_info", info);
    // seal_paired_box seals under counter 2, and phone.paired must open it and return the helper's
    // id and public key unchanged.
    const std::string paired = write_message(out::Paired{seal_paired_box(*st, as_bytes(info))});
    put("paired", paired);
    auto got_info = phone.paired(paired);
    EXPECT_TRUE(got_info.ok());
    EXPECT_EQ(got_info->id, device_id);
    EXPECT_EQ(got_info->pk, identity.public_key);

    // hello / hello_ack
    const std::string hello = phone.hello();
    put("hello", hello);
    auto hp = read_plain(hello);
    EXPECT_TRUE(hp && std::holds_alternative<plain::Hello>(*hp));
    const auto& hv = std::get<plain::Hello>(*hp);
    EXPECT_EQ(hv.v, kProtocolVersion);
    auto e_p = decode_key32(hv.e);
    auto device_pk = decode_key32(phone_hello->pk);
    EXPECT_TRUE(e_p && device_pk);
    put("E_p", hex(*e_p));
    // Scripting the helper's ephemeral draw makes E_h, and every key derived from it,
    // reproducible.
    auto [e_h, keys] = derive_session_keys(hv.id, identity, *device_pk, *e_p,
                                           scripted({Bytes(helper_eph_secret.begin(), helper_eph_secret.end())}));
    put("E_h", hex(e_h));
    // The three X25519 products are helper ephemeral with phone ephemeral, helper long-term with
    // phone ephemeral, and helper ephemeral with phone long-term, in the order they are fed to the
    // HMAC below.
    const Bytes32 dh1 = x25519(helper_eph_secret, *e_p);
    const Bytes32 dh2 = x25519(identity.secret, *e_p);
    const Bytes32 dh3 = x25519(helper_eph_secret, *device_pk);
    put("dh1", hex(dh1));
    put("dh2", hex(dh2));
    put("dh3", hex(dh3));
    // The salt hashes the session label, the whole id and both ephemeral publics, so changing any
    // of them changes prk and both keys.
    const Bytes32 salt = sha256({as_bytes(kSessionLabel), as_bytes(hv.id), *e_p, e_h});
    put("salt", hex(salt));
    const Bytes32 prk = hmac_sha256(salt, {dh1, dh2, dh3});
    put("prk", hex(prk));
    // Only the phone-to-helper key is rebuilt by hand: an HMAC under prk of its label followed by
    // the single byte 0x01, which must equal the helper's recv_key.
    EXPECT_EQ(hmac_sha256(prk, {as_bytes(kPhoneToHelperLabel), std::array<std::uint8_t, 1>{1}}), keys.recv_key);
    put("phone_to_helper_key", hex(keys.recv_key));
    put("helper_to_phone_key", hex(keys.send_key));
    const std::string hello_ack = write_message(out::HelloAck{e_h});
    put("hello_ack", hello_ack);
    EXPECT_TRUE(phone.hello_ack(hello_ack).ok());
    EXPECT_EQ(phone.keys()->send_key, keys.recv_key) << "equal session keys";
    EXPECT_EQ(phone.keys()->recv_key, keys.send_key);

    // sealed traffic
    auto send_sealed = [&](const HelperMessage& m) {
        return write_message(out::X{seal_frame(keys, as_bytes(write_message(m)))});
    };
    const std::string welcome_plain = write_message(out::Welcome{.name = helper_name, .version = "1.0.0"});
    put("welcome", welcome_plain);
    // The same struct is serialized twice, once plain for the record and once sealed, so the
    // phone's opened text must equal the plain string.
    const std::string welcome_x = send_sealed(out::Welcome{.name = helper_name, .version = "1.0.0"});
    put("welcome_x", welcome_x);
    EXPECT_EQ(phone.open(welcome_x).value(), welcome_plain);
    const out::Now now{.app = "Music", .artist = "Artist", .title = "Song", .muted = false, .playing = true, .volume = 40};
    put("now", write_message(now));
    const std::string now_x = send_sealed(now);
    put("now_x", now_x);
    EXPECT_EQ(phone.open(now_x).value(), write_message(now));

    const std::string ping_x = phone.seal(R"({"t":"ping"})");
    put("ping_x", ping_x);
    auto px = read_plain(ping_x);
    EXPECT_TRUE(px && std::holds_alternative<plain::X>(*px));
    // open_frame checks the frame against the helper's recv_seq, so this succeeds only because
    // ping is the phone's first sealed frame.
    auto opened = open_frame(b64_decode(std::get<plain::X>(*px).c).value_or(Bytes{}), keys);
    EXPECT_TRUE(opened);
    auto cmd = opened ? parse_command(opened->vec()) : std::nullopt;
    EXPECT_TRUE(cmd && std::holds_alternative<cmd::Ping>(*cmd));
    const std::string pong_x = send_sealed(out::Pong{});
    put("pong_x", pong_x);
    EXPECT_EQ(phone.open(pong_x).value(), R"({"t":"pong"})");
    return v;
}

Values doc_values() {
    // If the file cannot be opened, the loop reads nothing and the caller's emptiness assertion
    // reports it.
    std::ifstream in(std::string(MIROVANE_SOURCE_DIR) + "/docs/protocol.md");
    Values v;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line == "<!-- example:begin -->") { inside = true; continue; }
        if (line == "<!-- example:end -->") break;
        // Only lines between the begin and end markers count. Fences, blank lines and lines
        // without " = " are skipped, and spaces before the separator are trimmed, so "w        =
        // ab" yields name "w".
        if (!inside || line.empty() || line.starts_with("```")) continue;
        auto eq = line.find(" = ");
        if (eq == std::string::npos) continue;
        std::string name = line.substr(0, eq);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        v.emplace_back(name, line.substr(eq + 3));
    }
    return v;
}

TEST(ProtocolExample, PairingAndGreetingEndToEnd) {
    Values computed = run_example();
    if (std::getenv("MIROVANE_PRINT_EXAMPLE")) {
        // Prints in the same "name = value" form doc_values parses, with names padded to 24
        // columns.
        for (const auto& [k, val] : computed) std::cout << std::left << std::setw(24) << k << " = " << val << "\n";
    }
    // A complete run records 45 values, so this catches a run that stops early.
    EXPECT_GT(computed.size(), 40u);
}

TEST(ProtocolExample, DocumentQuotesTheCodeExactly) {
    Values computed = run_example();
    Values documented = doc_values();
    ASSERT_FALSE(documented.empty()) << "docs/protocol.md has no example block";
    // Duplicate names collapse in the map, but the final size check compares the document's raw
    // line count.
    std::map<std::string, std::string> doc(documented.begin(), documented.end());
    for (const auto& [k, val] : computed) {
        SCOPED_TRACE(k);
        auto it = doc.find(k);
        ASSERT_NE(it, doc.end()) << "missing from docs/protocol.md";
        EXPECT_EQ(it->second, val);
    }
    EXPECT_EQ(documented.size(), computed.size()) << "the document lists values the code does not produce";
}

TEST(ProtocolExample, WrongCodeIsCaughtByBothConfirmations) {
    PhoneClient phone("Pixel 8");
    auto p1 = read_plain(phone.pake1("ABC124"));
    auto t = decode_key32(std::get<plain::Pake1>(*p1).t);
    auto st = pake_respond("ABC123", *t);
    ASSERT_TRUE(st);
    const std::string pake2 = write_message(out::Pake2{st->s, helper_confirmation(*st)});
    // The same client is asked twice: first with helper verification, which fails, then with
    // verify_helper false, which forces out the phone's MAC and box so the helper-side checks can
    // be shown to fail as well.
    EXPECT_FALSE(phone.pake3(pake2).ok()) << "the phone sees the helper's mac fail";
    auto pake3 = phone.pake3(pake2, /*verify_helper=*/false);
    ASSERT_TRUE(pake3.ok());
    auto p3 = read_plain(pake3.value());
    const auto& v = std::get<plain::Pake3>(*p3);
    EXPECT_FALSE(verify_client_mac(*st, b64_decode(v.mac).value_or(Bytes{})));
    // The keys differ, so the box sealed with the phone's key does not open under the helper's
    // state.
    EXPECT_FALSE(open_pairing_box(b64_decode(v.box).value(), *st));
}

TEST(ProtocolExample, TopBitOrNonCanonicalTIsRefused) {
    for (const char* t_text : {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAIA=",   // 31 zero bytes, then 0x80
                               "7f///////////////////////////////////////38="}) {  // p itself
        SCOPED_TRACE(t_text);
        // Both texts go through read_plain and decode_key32 as a real pake1 would, and both
        // decode; the refusal comes from pake_respond itself.
        auto p1 = read_plain(std::string(R"({"t":"pake1","T":")") + t_text + "\"}");
        ASSERT_TRUE(p1);
        auto t = decode_key32(std::get<plain::Pake1>(*p1).t);
        ASSERT_TRUE(t);
        EXPECT_FALSE(pake_respond("ABC123", *t));
    }
    auto zero = decode_key32("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    ASSERT_TRUE(zero);
    EXPECT_TRUE(pake_respond("ABC123", *zero));
}

}  // namespace
}  // namespace mirovane
