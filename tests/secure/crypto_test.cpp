// Known answers from the standards for every primitive the protocol uses.
#include "secure/crypto.h"

#include <gtest/gtest.h>

#include "secure/identity.h"
#include "secure/pake.h"
#include "secure/hex.h"

namespace mirovane {
namespace {

using test::hex;
using test::unhex;
using test::unhex_n;

// Each row multiplies the point with u-coordinate `u` by `scalar` and compares the 32-byte result,
// printed as lowercase hex, with the known answer.
TEST(X25519, Rfc7748ScalarMultiplication) {
    const struct { const char *scalar, *u, *out; } cases[] = {
        {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
         "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
        {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
         "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
         "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scalar);
        // unhex_n with its default size turns each 64-character hex string into a 32-byte array
        // and throws on any other length, so a mistyped vector fails loudly instead of comparing
        // the wrong data.
        EXPECT_EQ(hex(x25519(unhex_n(c.scalar), unhex_n(c.u))), c.out);
    }
}

// Both parties derive their public keys from fixed secrets. Then each side's x25519 of its own
// secret with the other's public key must give the same shared value.
TEST(X25519, Rfc7748DiffieHellmanAndIdentityFromSecret) {
    const auto alice = unhex_n("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const auto bob = unhex_n("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    // identity_from_secret keeps the given secret in `secret` and fills `public_key` from it. The
    // expected public keys pin that derivation.
    Identity a = identity_from_secret(alice);
    Identity b = identity_from_secret(bob);
    EXPECT_EQ(hex(a.public_key), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(hex(b.public_key), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    EXPECT_EQ(a.secret, alice) << "the stored secret stays unclamped";
    const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    EXPECT_EQ(hex(x25519(a.secret, b.public_key)), shared);
    // Computing the shared value from both sides checks that the exchange is symmetric, not just
    // that one direction matches.
    EXPECT_EQ(hex(x25519(b.secret, a.public_key)), shared);
}

// The peer point is all zeros and the result is compared with an all-zero array. This pins that
// x25519 returns a value for such a peer rather than throwing.
TEST(X25519, SmallOrderPeerGivesZerosInsteadOfFailing) {
    Bytes32 zero{};
    EXPECT_EQ(x25519(unhex_n("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"), zero), Bytes32{});
}

// hmac_sha256 takes a list of input pieces. Each row checks the message once as a single piece and
// once split after three bytes.
TEST(HmacSha256, Rfc4231) {
    // The third key, at 131 bytes, is longer than SHA-256's 64-byte block, so it exercises the
    // path that hashes the key first.
    const struct { std::vector<std::uint8_t> key; std::string data; const char* mac; } cases[] = {
        {std::vector<std::uint8_t>(20, 0x0b), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::vector<std::uint8_t>(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(hex(hmac_sha256(c.key, {test::bytes_of(c.data)})), c.mac);
        // Split input gives the same MAC.
        auto d = test::bytes_of(c.data);
        // d.first(3) and d.subspan(3) cover the message without overlap. The MAC must equal the
        // single-piece result, which shows the pieces are fed in order as one stream.
        EXPECT_EQ(hex(hmac_sha256(c.key, {d.first(3), d.subspan(3)})), c.mac);
    }
}

// Runs extract and expand separately, so a mismatch shows which of the two steps is off.
TEST(HkdfSha256, Rfc5869Case1) {
    auto ikm = std::vector<std::uint8_t>(22, 0x0b);
    auto salt = unhex("000102030405060708090a0b0c");
    auto info = unhex("f0f1f2f3f4f5f6f7f8f9");
    Bytes32 prk = hkdf_extract(salt, ikm);
    EXPECT_EQ(hex(prk), "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
    // 42 bytes is more than one 32-byte HMAC block, so expand must chain two blocks and keep only
    // the first 10 bytes of the second.
    EXPECT_EQ(hex(hkdf_expand(prk, info, 42)),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

// Seals a fixed message and checks the exact output. It then opens the box again and checks that
// missing associated data, a changed box or a truncated box is refused.
TEST(ChaCha20Poly1305, Rfc8439AeadVector) {
    const std::string plaintext =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
        "sunscreen would be it.";
    auto key = unhex_n("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    // The nonce is 12 bytes, hence unhex_n<12>. The key uses the default of 32.
    auto nonce = unhex_n<12>("070000004041424344454647");
    auto ad = unhex("50515253c0c1c2c3c4c5c6c7");
    // The last 32 hex characters, on their own line, are the 16-byte Poly1305 tag that follows the
    // ciphertext.
    const std::string expected =
        "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e06"
        "0b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d265"
        "86cec64b6116"
        "1ae10b594f09e26a7e902ecbd0600691";
    // `box` is the ciphertext followed by the tag, so it is 16 bytes longer than the plaintext.
    Bytes box = aead_seal(key, nonce, test::bytes_of(plaintext), ad);
    EXPECT_EQ(hex(box), expected);
    auto opened = aead_open(key, nonce, box, ad);
    ASSERT_TRUE(opened);
    // The opened value exposes its bytes through vec(), and these are turned back into text for
    // the comparison.
    EXPECT_EQ(std::string(opened->vec().begin(), opened->vec().end()), plaintext);
    EXPECT_FALSE(aead_open(key, nonce, box)) << "without the associated data";
    // Flips one bit of the ciphertext; the following open must then be refused.
    box[5] ^= 1;
    EXPECT_FALSE(aead_open(key, nonce, box));
    // 15 bytes are fewer than the 16-byte tag alone, so there is nothing that can be opened.
    EXPECT_FALSE(aead_open(key, nonce, std::span<const std::uint8_t>(box).first(15)));
}

// Bytes 0 to 3 are zero and bytes 4 to 11 hold the counter least significant first, so counter 2
// puts 02 at byte 4.
TEST(CounterNonce, FourZeroBytesThenLittleEndianCounter) {
    EXPECT_EQ(hex(counter_nonce(0)), "000000000000000000000000");
    EXPECT_EQ(hex(counter_nonce(2)), "000000000200000000000000");
    // 0x0102030405060708 comes out byte-reversed as 08 07 06 05 04 03 02 01 after the four zero
    // bytes.
    EXPECT_EQ(hex(counter_nonce(0x0102030405060708ull)), "000000000807060504030201");
}

// RFC 9496 A.1: encodings of 0..15 times the generator.
const char* const kMultiples[] = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "e2f2ae0a6abc4e71a884a961c500515f58e30b6aa582dd8db6a65945e08d2d76",
    "6a493210f7499cd17fecb510ae0cea23a110e8d5b901f8acadd3095c73a3b919",
    "94741f5d5d52755ece4f23f044ee27d5d1ea1e2bd196b462166b16152a9d0259",
    "da80862773358b466ffadfe0b3293ab3d9fd53c5ea6c955358f568322daf6a57",
    "e882b131016b52c1d3337080187cf768423efccbb517bb495ab812c4160ff44e",
    "f64746d3c92b13050ed8d80236a7f0007c3b3f962f5ba793d19a601ebb1df403",
    "44f53520926ec81fbd5a387845beb7df85a96a24ece18738bdcfa6a7822a176d",
    "903293d8f2287ebe10e2374dc1a53e0bc887e592699f02d077d5263cdd55601c",
    "02622ace8f7303a31cafc63f8fc48fdc16e1c8c8d234b2f0d6685282a9076031",
    "20706fd788b2720a1ed2a5dad4952b01f413bcf0e7564de8cdc816689e2db95f",
    "bce83f8ba5dd2fa572864c24ba1810f9522bc6004afe95877ac73241cafdab42",
    "e4549ee16b9aa03099ca208c67adafcafa4c3f3e4e5303de6026e3ca8ff84460",
    "aa52e000df2e16f55fb1032fc33bc42742dad6bd5a8fc0be0167436c5948501f",
    "46376b80f409b29dc2b5f6f0c52591990896e5716f41477cd30085ab7f10301e",
    "e0c418f7c8d9c4cdd7395b93ea124f3ad99021bb681dfc3302a9d99a2e53e64e",
};

// Every listed multiple must be accepted. The same bytes with the top bit of the last byte set
// must be refused, so the check cannot ignore that bit.
TEST(Ristretto255, Rfc9496SmallMultiplesAreValidAndTheirTopBitVariantsAreNot) {
    for (const char* m : kMultiples) {
        SCOPED_TRACE(m);
        // Copied into a mutable array so that its last byte can be changed below.
        auto enc = unhex_n(m);
        EXPECT_TRUE(is_valid_element(enc));
        enc[31] |= 0x80;  // libsodium 1.0.18 alone would accept this
        EXPECT_FALSE(is_valid_element(enc));
    }
}

// Only refusal is asserted. The groups name why each encoding is bad, but the test does not tell
// the reasons apart.
TEST(Ristretto255, Rfc9496BadEncodingsAreRefused) {
    const char* const bad[] = {
        // non-canonical field elements
        "00ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "f3ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        // negative field elements
        "0100000000000000000000000000000000000000000000000000000000000000",
        "01ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "ed57ffd8c914fb201471d1c3d245ce3c746fcbe63a3679d51b6a516ebebe0e20",
        "c34c4e1826e5d403b78e246e88aa051c36ccf0aafebffe137d148a2bf9104562",
        "c940e5a4404157cfb1628b108db051a8d439e1a421394ec4ebccb9ec92a8ac78",
        "47cfc5497c53dc8e61c91d17fd626ffb1c49e2bca94eed052281b510b1117a24",
        "f1c6165d33367351b0da8f6e4511010c68174a03b6581212c71c0e1d026c3c72",
        "87260f7a2f12495118360f02c26a470f450dadf34a413d21042b43b9d93e1309",
        // non-square x^2
        "26948d35ca62e643e26a83177332e6b6afeb9d08e4268b650f1f5bbd8d81d371",
        "4eac077a713c57b4f4397629a4145982c661f48044dd3f96427d40b147d9742f",
        "de6a7b00deadc788eb6b6c8d20c0ae96c2f2019078fa604fee5b87d6e989ad7b",
        "bcab477be20861e01e4a0e295284146a510150d9817763caf1a6f4b422d67042",
        "2a292df7e32cababbd9de088d1d1abec9fc0440f637ed2fba145094dc14bea08",
        "f4a9e534fc0d216c44b218fa0c42d99635a0127ee2e53c712f70609649fdff22",
        "8268436f8c4126196cf64b3c7ddbda90746a378625f9813dd9b8457077256731",
        "2810e5cbc2cc4d4eece54f61c6f69758e289aa7ab440b3cbeaa21995c2f4232b",
        // negative xy
        "3eb858e78f5a7254d8c9731174a94f76755fd3941c0ac93735c07ba14579630e",
        "a45fdc55c76448c049a1ab33f17023edfb2be3581e9c7aade8a6125215e04220",
        "d483fe813c6ba647ebbfd3ec41adca1c6130c2beeee9d9bf065c8d151c5f396e",
        "8a2e1d30050198c65a54483123960ccc38aef6848e1ec8f5f780e8523769ba32",
        "32888462f8b486c68ad7dd9610be5192bbeaf3b443951ac1a8118419d9fa097b",
        "227142501b9d4355ccba290404bde41575b037693cef1f438c47f8fbf35d1165",
        "5c37cc491da847cfeb9281d407efc41e15144c876e0170b499a96a22ed31e01e",
        "445425117cb8c90edcbc7c1cc0e74f747f2c1efa5630a967c64f287792a48a4b",
        // s = -1, y = 0
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    };
    for (const char* b : bad) {
        SCOPED_TRACE(b);
        EXPECT_FALSE(is_valid_element(unhex_n(b)));
    }
}

// Each 64-byte input goes through ristretto255_from_hash. The last four rows all give the same
// element, showing that the map is not one-to-one.
TEST(Ristretto255, Rfc9496HashToGroupGivesTheLabelledElements) {
    // M and N come from SHA-512 of their labels through the same derivation; the standard's
    // vectors pin the derivation itself.
    const struct { const char *in, *out; } cases[] = {
        {"5d1be09e3d0c82fc538112490e35701979d99e06ca3e2b5b54bffe8b4dc772c14d98b696a1bbfb5ca32c436cc61c16563790306c79eaca7705668b47dffe5bb6",
         "3066f82a1a747d45120d1740f14358531a8f04bbffe6a819f86dfe50f44a0a46"},
        {"f116b34b8f17ceb56e8732a60d913dd10cce47a6d53bee9204be8b44f6678b270102a56902e2488c46120e9276cfe54638286b9e4b3cdb470b542d46c2068d38",
         "f26e5b6f7d362d2d2a94c5d0e7602cb4773c95a2e5c31a64f133189fa76ed61b"},
        {"8422e1bbdaab52938b81fd602effb6f89110e1e57208ad12d9ad767e2e25510c27140775f9337088b982d83d7fcf0b2fa1edffe51952cbe7365e95c86eaf325c",
         "006ccd2a9e6867e6a2c5cea83d3302cc9de128dd2a9a57dd8ee7b9d7ffe02826"},
        {"ac22415129b61427bf464e17baee8db65940c233b98afce8d17c57beeb7876c2150d15af1cb1fb824bbd14955f2b57d08d388aab431a391cfc33d5bafb5dbbaf",
         "f8f0c87cf237953c5890aec3998169005dae3eca1fbb04548c635953c817f92a"},
        {"165d697a1ef3d5cf3c38565beefcf88c0f282b8e7dbd28544c483432f1cec7675debea8ebb4e5fe7d6f6e5db15f15587ac4d4d4a1de7191e0c1ca6664abcc413",
         "ae81e7dedf20a497e10c304a765c1767a42d6e06029758d2d7e8ef7cc4c41179"},
        {"a836e6c9a9ca9f1e8d486273ad56a78c70cf18f0ce10abb1c7172ddd605d7fd2979854f47ae1ccf204a33102095b4200e5befc0465accc263175485f0e17ea5c",
         "e2705652ff9f5e44d3e841bf1c251cf7dddb77d140870d1ab2ed64f1a9ce8628"},
        {"2cdc11eaeb95daf01189417cdddbf95952993aa9cb9c640eb5058d09702c74622c9965a697a3b345ec24ee56335b556e677b30e6f90ac77d781064f866a3c982",
         "80bd07262511cdde4863f8a7434cef696750681cb9510eea557088f76d9e5065"},
        // the four inputs that map to one element
        {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff1200000000000000000000000000000000000000000000000000000000000000",
         "304282791023b73128d277bdcb5c7746ef2eac08dde9f2983379cb8e5ef0517f"},
        {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
         "304282791023b73128d277bdcb5c7746ef2eac08dde9f2983379cb8e5ef0517f"},
        {"0000000000000000000000000000000000000000000000000000000000000080ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
         "304282791023b73128d277bdcb5c7746ef2eac08dde9f2983379cb8e5ef0517f"},
        {"00000000000000000000000000000000000000000000000000000000000000001200000000000000000000000000000000000000000000000000000000000080",
         "304282791023b73128d277bdcb5c7746ef2eac08dde9f2983379cb8e5ef0517f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // unhex_n<64>, because the hash input is 64 bytes, twice the size of an element.
        EXPECT_EQ(hex(ristretto255_from_hash(unhex_n<64>(c.in))), c.out);
    }
    // pake_m and pake_n are fixed elements, so pinning their encodings catches any change to their
    // labels or derivation.
    EXPECT_EQ(hex(pake_m()), "505f3a30ab6fb65f14356581c782e4952b4f505d26ba2ef7901652b21052a04b");
    EXPECT_EQ(hex(pake_n()), "26ddb326f89d5fad54b90d0d43e941acba9df831397209610889ec338ca12315");
    // The scalar for a fixed code is pinned, so any change to how a code becomes a scalar shows up
    // here.
    EXPECT_EQ(hex(pake_password_scalar("ABC123")), "498c6d413465cf856017b21c24f543dd2db26ba02bd1209c08ae0b820b68005f");
}

}  // namespace
}  // namespace mirovane
