/*
 * Exercises the password-authenticated exchange from both ends. pake_start gives the phone's T;
 * pake_respond turns the code and T into the helper's state, holding S and the key; pake_finish
 * turns S into the phone's state. The tests check four things: matching codes give equal keys and
 * confirmations, a mismatched code gives neither, malformed T values are refused, and the pairing
 * boxes open only under their own counter nonces. Injected counting sources make the draws
 * repeatable where one run is compared against another.
 */
#include "secure/pake.h"

#include <gtest/gtest.h>

#include "secure/hex.h"

namespace mirovane {
namespace {

using test::unhex_n;

// A deterministic source: each call returns the next bytes of a counter stream.
RandomSource counting_source(std::uint8_t start) {
    // The lambda owns its own copy of the counter, so each source advances independently. For
    // example, counting_source(1) fills a 4-byte span with 1,2,3,4, and the next call continues at
    // 5; the uint8_t wraps from 255 to 0.
    return [next = start](std::span<std::uint8_t> out) mutable {
        for (auto& b : out) b = next++;
    };
}

TEST(Pake, BothSidesDeriveTheSameKeyAndConfirmations) {
    auto phone = pake_start("ABC123", counting_source(1));
    // Different starts (1 and 100) keep the two sides' draws apart while the run stays repeatable.
    auto helper = pake_respond("ABC123", phone.t, counting_source(100));
    ASSERT_TRUE(helper);
    auto phone_state = pake_finish(phone, helper->s);
    ASSERT_TRUE(phone_state);
    EXPECT_EQ(phone_state->key, helper->key);
    EXPECT_EQ(helper_confirmation(*phone_state), helper_confirmation(*helper));
    EXPECT_TRUE(verify_client_mac(*helper, phone_confirmation(*phone_state)));
    // For the same state the helper's and phone's confirmations differ, so one cannot be passed
    // off as the other.
    EXPECT_NE(helper_confirmation(*helper), phone_confirmation(*helper));
}

TEST(Pake, WrongCodeFailsBothConfirmations) {
    // Only the phone's code differs, and both steps still succeed: a wrong code shows up only in
    // the keys and MACs, not as a failure of pake_respond or pake_finish.
    auto phone = pake_start("ABC124", counting_source(1));
    auto helper = pake_respond("ABC123", phone.t, counting_source(100));
    ASSERT_TRUE(helper);
    auto phone_state = pake_finish(phone, helper->s);
    ASSERT_TRUE(phone_state);
    EXPECT_NE(phone_state->key, helper->key);
    EXPECT_NE(helper_confirmation(*phone_state), helper_confirmation(*helper));
    EXPECT_FALSE(verify_client_mac(*helper, phone_confirmation(*phone_state)));
}

TEST(Pake, RefusesTopBitAndNonCanonicalTButAcceptsIdentity) {
    Bytes32 top_bit{};
    top_bit[31] = 0x80;
    EXPECT_FALSE(pake_respond("ABC123", top_bit));
    auto valid = pake_start("ABC123").t;
    // Setting the top bit of an otherwise valid encoding must also be refused, so the check is
    // about that bit, not only about bytes that fail to decode.
    valid[31] |= 0x80;
    EXPECT_FALSE(pake_respond("ABC123", valid)) << "a valid T with the top bit set";
    EXPECT_FALSE(pake_respond("ABC123", unhex_n("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")));
    EXPECT_FALSE(pake_respond("ABC123", unhex_n("0100000000000000000000000000000000000000000000000000000000000000")));
    EXPECT_TRUE(pake_respond("ABC123", Bytes32{})) << "the identity decodes and is accepted";
}

TEST(Pake, EachAttemptDrawsAFreshY) {
    // No source is passed here, so both responses draw fresh randomness, and one T must yield two
    // different S values and keys.
    auto t = pake_start("ABC123").t;
    auto a = pake_respond("ABC123", t);
    auto b = pake_respond("ABC123", t);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->s, b->s);
    EXPECT_NE(a->key, b->key);
}

TEST(Pake, ClientMacMustBeExactly32MatchingBytes) {
    auto phone = pake_start("ABC123");
    auto helper = pake_respond("ABC123", phone.t);
    ASSERT_TRUE(helper);
    Bytes32 mac = phone_confirmation(*helper);
    Bytes longer(mac.begin(), mac.end());
    longer.push_back(0);
    EXPECT_TRUE(verify_client_mac(*helper, mac));
    // A 31-byte prefix, a 33-byte extension and an empty span are all refused, so the length must
    // be exactly 32 before the bytes are compared.
    EXPECT_FALSE(verify_client_mac(*helper, std::span<const std::uint8_t>(mac).first(31)));
    EXPECT_FALSE(verify_client_mac(*helper, longer));
    EXPECT_FALSE(verify_client_mac(*helper, {}));
    // Flipping one bit at the first, a middle and the last byte checks that both ends and the
    // middle of the MAC are compared, not just a prefix.
    for (std::size_t i : {std::size_t{0}, std::size_t{17}, std::size_t{31}}) {
        Bytes32 flipped = mac;
        flipped[i] ^= 0x04;
        EXPECT_FALSE(verify_client_mac(*helper, flipped)) << "byte " << i;
    }
}

TEST(Pake, HelperConfirmationCoversTAndS) {
    // A hand-filled state with no exchange behind it isolates helper_confirmation's inputs: one
    // flipped bit in T alone, or in S alone, must change the MAC.
    PakeState st;
    st.key.fill(7);
    st.t.fill(1);
    st.s.fill(2);
    Bytes32 base = helper_confirmation(st);
    PakeState t_changed = st;
    t_changed.t[31] ^= 1;
    PakeState s_changed = st;
    s_changed.s[0] ^= 1;
    EXPECT_NE(helper_confirmation(t_changed), base);
    EXPECT_NE(helper_confirmation(s_changed), base);
}

TEST(Pake, BoxesOpenOnlyWithTheirOwnCounterAndNoAssociatedData) {
    PakeState st;
    st.key.fill(9);
    const std::string hello = R"({"name":"P","pk":"K"})";
    // Seals the fixed JSON under the state's key, using the nonce for the given counter and
    // optional associated data, in the form open_pairing_box expects.
    auto sealed_with = [&](std::uint64_t counter, std::span<const std::uint8_t> ad = {}) {
        return aead_seal(st.key, counter_nonce(counter), test::bytes_of(hello), ad);
    };
    auto opened = open_pairing_box(sealed_with(1), st);
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::string(as_text(opened->vec())), hello);
    // open_pairing_box accepts only counter 1; counters 0 and 2 under the same key fail, and so
    // does a box sealed with any associated data.
    EXPECT_FALSE(open_pairing_box(sealed_with(0), st));
    EXPECT_FALSE(open_pairing_box(sealed_with(2), st));
    const std::uint8_t ad[] = {1};
    EXPECT_FALSE(open_pairing_box(sealed_with(1, ad), st));
    // A 15-byte input is shorter than the 16-byte tag, so it cannot open.
    EXPECT_FALSE(open_pairing_box(Bytes(15, 0), st));

    Bytes paired = seal_paired_box(st, test::bytes_of(hello));
    // seal_paired_box adds exactly the 16-byte tag and seals under counter 2, so the two pairing
    // boxes do not share a nonce under one key.
    EXPECT_EQ(paired.size(), hello.size() + 16);
    EXPECT_TRUE(aead_open(st.key, counter_nonce(2), paired));
    EXPECT_FALSE(aead_open(st.key, counter_nonce(1), paired));
}

}  // namespace
}  // namespace mirovane
