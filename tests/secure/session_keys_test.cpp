/*
 * Checks session-key derivation and the sealed-frame envelope built on it. Greeting fixes the
 * helper identity and both phone secrets and derives each side's SessionKeys for an id: the helper
 * derives first and returns E_h, which the phone's derivation consumes. The Envelope tests seal
 * with one side's keys and open with the other's. They show that each side keeps separate send and
 * receive counters, that only the next expected counter opens, and that a failed open leaves the
 * receive counter unchanged.
 */
#include "secure/session_keys.h"

#include <gtest/gtest.h>

#include "core/base64.h"
#include "secure/hex.h"

namespace mirovane {
namespace {

struct Greeting {
    Identity helper = identity_from_secret(test::unhex_n("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"));
    Bytes32 phone_secret = test::unhex_n("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6");
    Bytes32 phone_ephemeral_secret = test::unhex_n("0101010101010101010101010101010101010101010101010101010101010101");

    // Returns {helper, phone}; the order is forced because the phone side needs the helper's E_h.
    std::pair<SessionKeys, SessionKeys> derive(std::string_view id) {
        Bytes32 phone_pk = x25519_base(phone_secret);
        Bytes32 e_p = x25519_base(phone_ephemeral_secret);
        auto [e_h, helper_keys] = derive_session_keys(id, helper, phone_pk, e_p);
        SessionKeys phone_keys = derive_phone_session_keys(id, phone_secret, phone_ephemeral_secret,
                                                           helper.public_key, e_h);
        return {helper_keys, phone_keys};
    }
};

TEST(SessionKeys, PhoneAndHelperDeriveMirroredKeys) {
    Greeting g;
    // Ids of 16, 100 and 0 characters all yield mirrored keys, so the empty id is accepted.
    for (std::string id : {std::string("0123456789abcdef"), std::string(100, 'z'), std::string()}) {
        SCOPED_TRACE(id.size());
        auto [helper, phone] = g.derive(id);
        EXPECT_EQ(helper.send_key, phone.recv_key);
        EXPECT_EQ(helper.recv_key, phone.send_key);
        // The two directions use different keys, so a frame sealed for one direction cannot be
        // opened as the other.
        EXPECT_NE(helper.send_key, helper.recv_key);
        EXPECT_EQ(helper.send_seq, 0u);
        EXPECT_EQ(helper.recv_seq, 0u);
    }
}

TEST(SessionKeys, TheWholeIdEntersTheSalt) {
    Greeting g;
    std::string a(100, 'z');
    std::string b = a;
    b.back() = 'y';
    // A fixed helper ephemeral draw leaves the last of 100 characters as the only difference
    // between the runs, so differing keys show the salt covers the whole id.
    auto fixed = [](std::span<std::uint8_t> out) { std::fill(out.begin(), out.end(), 0x42); };
    Bytes32 pk = x25519_base(g.phone_secret);
    Bytes32 e_p = x25519_base(g.phone_ephemeral_secret);
    auto ka = derive_session_keys(a, g.helper, pk, e_p, fixed).second;
    auto kb = derive_session_keys(b, g.helper, pk, e_p, fixed).second;
    EXPECT_NE(ka.send_key, kb.send_key);
}

TEST(SessionKeys, AllZeroPhoneEphemeralStillDerives) {
    Greeting g;
    auto [e_h, keys] = derive_session_keys("id", g.helper, x25519_base(g.phone_secret), Bytes32{});
    EXPECT_NE(e_h, Bytes32{});
    EXPECT_NE(keys.send_key, Bytes32{});
}

TEST(DecodeKey32, OnlyTheCanonical44CharacterText) {
    Bytes32 k;
    k.fill(0xab);
    const std::string text = b64_encode(k);
    EXPECT_EQ(decode_key32(text), k);
    // 43 characters, payloads of 24 or 33 bytes and the empty string all fail; only a 44-character
    // encoding of exactly 32 bytes decodes.
    EXPECT_FALSE(decode_key32(text.substr(0, 43)));
    EXPECT_FALSE(decode_key32(b64_encode(Bytes(24, 1))));
    EXPECT_FALSE(decode_key32(""));
    EXPECT_FALSE(decode_key32(b64_encode(Bytes(33, 1))));
}

class Envelope : public ::testing::Test {
protected:
    // Each test starts from freshly derived keys, so the counters begin at 0.
    void SetUp() override { std::tie(helper, phone) = Greeting{}.derive("0123456789abcdef"); }
    Bytes phone_seals(std::string_view text) { return seal_frame(phone, test::bytes_of(text)); }
    std::optional<std::string> helper_opens(const Bytes& env) {
        auto p = open_frame(env, helper);
        if (!p) return std::nullopt;
        return std::string(as_text(p->vec()));
    }
    SessionKeys helper, phone;
};

TEST_F(Envelope, RoundTripBothWaysWithCountersInOrder) {
    for (int i = 0; i < 3; ++i) {
        auto env = phone_seals(R"({"t":"ping"})");
        // The plaintext {"t":"ping"} is 12 bytes plus a 16-byte tag; no nonce travels in the
        // envelope, so the receiver relies on its own counter.
        EXPECT_EQ(env.size(), 12u + 16u);
        EXPECT_EQ(helper_opens(env), R"({"t":"ping"})");
    }
    EXPECT_EQ(helper.recv_seq, 3u);
    Bytes welcome = seal_frame(helper, test::bytes_of("welcome"));
    Bytes now = seal_frame(helper, test::bytes_of("now"));
    EXPECT_EQ(helper.send_seq, 2u);
    // The helper's first message carries counter 0, the next counter 1.
    EXPECT_TRUE(aead_open(phone.recv_key, counter_nonce(0), welcome));
    EXPECT_TRUE(aead_open(phone.recv_key, counter_nonce(1), now));
    EXPECT_TRUE(open_frame(welcome, phone));
    EXPECT_TRUE(open_frame(now, phone));
}

TEST_F(Envelope, ReplayedEnvelopeOpensOnlyOnce) {
    auto env = phone_seals("a");
    EXPECT_TRUE(helper_opens(env));
    // The first open advanced recv_seq to 1, so the same counter-0 envelope fails the second time.
    EXPECT_FALSE(helper_opens(env));
    EXPECT_EQ(helper.recv_seq, 1u);
}

TEST_F(Envelope, SkippedEnvelopeDoesNotOpenAndLeavesTheCounter) {
    phone_seals("lost");
    auto second = phone_seals("b");
    // The frame for counter 0 was never delivered; the counter-1 frame fails, and recv_seq stays
    // 0.
    EXPECT_FALSE(helper_opens(second));
    EXPECT_EQ(helper.recv_seq, 0u);
}

TEST_F(Envelope, ReorderedEnvelopesDoNotOpen) {
    auto first = phone_seals("a");
    auto second = phone_seals("b");
    // A failed open does not consume the counter, so first and then second still open in order
    // afterwards.
    EXPECT_FALSE(helper_opens(second));
    EXPECT_EQ(helper_opens(first), "a");
    EXPECT_EQ(helper_opens(second), "b");
}

TEST_F(Envelope, TamperedShortOrWrongKeyEnvelopesDoNotOpen) {
    auto env = phone_seals("hello there");
    for (std::size_t i : {std::size_t{0}, std::size_t{5}, env.size() - 1}) {
        Bytes bad = env;
        bad[i] ^= 0x20;
        EXPECT_FALSE(helper_opens(bad)) << "byte " << i;
    }
    EXPECT_FALSE(helper_opens(Bytes(env.begin(), env.begin() + 15)));
    EXPECT_FALSE(helper_opens(Bytes{}));
    // The helper's own direction key cannot stand in for the phone's.
    Bytes mirrored = seal_frame(helper, test::bytes_of("x"));
    EXPECT_FALSE(helper_opens(mirrored));
    // None of the failed attempts advanced recv_seq, so the untouched original still opens under
    // counter 0.
    EXPECT_EQ(helper.recv_seq, 0u);
    EXPECT_EQ(helper_opens(env), "hello there");
}

TEST_F(Envelope, ASecondGreetingRestartsCountersAndRetiresOldKeys) {
    auto old_env = phone_seals("a");
    Greeting g;
    // A different phone ephemeral yields new keys with counters back at 0, and the envelope sealed
    // under the old keys no longer opens.
    g.phone_ephemeral_secret.fill(2);
    std::tie(helper, phone) = g.derive("0123456789abcdef");
    EXPECT_EQ(helper.recv_seq, 0u);
    EXPECT_FALSE(helper_opens(old_env));
    EXPECT_EQ(helper_opens(phone_seals("b")), "b");
}

}  // namespace
}  // namespace mirovane
