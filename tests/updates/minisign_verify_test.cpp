/*
 * Tests verify_minisign against signatures made two ways: by the minisign tool through
 * signing_tools, and by a SodiumSigner whose parts a test can alter before encoding. A signature
 * is accepted only when it is prehashed, comes from the configured key, covers the exact bytes,
 * has an intact global signature, and carries a trusted comment whose version field equals the
 * announced version. Each failure is checked for its exact message. Each test works in a temporary
 * directory of its own.
 */
#include "updates/minisign_verify.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>

#include <sodium.h>

#include "core/base64.h"
#include "signing_tools.h"

namespace mirovane {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

class MinisignVerifyTest : public ::testing::Test {
protected:
    // The directory name joins the process id and the test name, so parallel runs and separate
    // tests do not share key files; TearDown removes it.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("minisign_test_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(MinisignVerifyTest, AcceptsPackagesSignedByMinisign) {
    const auto key = test::make_minisign_key(dir_, "release");
    const auto public_key = parse_minisign_pubkey(key.config_text);
    ASSERT_TRUE(public_key) << public_key.error();
    const auto package = dir_ / "mirovane-helper";
    // The literal is split so that \x7f does not absorb the following E as another hex digit. The
    // explicit length 19 is 1 plus the 18 characters after it.
    test::write_file(package, std::string("\x7f" "ELF package bytes\n", 19));
    // The signature is taken from the linux-x86_64 entry of the description sign_release builds,
    // as a client would receive it.
    const auto description = test::sign_release(key, package, "1.0.1", "https://updates.test/p");
    const std::string signature = description["platforms"]["linux-x86_64"]["signature"];
    const auto data = bytes_of(test::read_file(package));

    auto verified = verify_minisign(data, signature, *public_key, "1.0.1");
    EXPECT_TRUE(verified) << verified.error();
    // The same bytes announced as another version are refused: an old signed package
    // cannot be replayed as a newer release.
    EXPECT_EQ(verify_minisign(data, signature, *public_key, "1.0.2").error(),
              "The update was signed for version 1.0.1, but the update announces 1.0.2");
    auto tampered = data;
    // Flipping one bit of byte 3 changes the package, so its digest no longer matches the
    // signature.
    tampered[3] ^= 1;
    EXPECT_EQ(verify_minisign(tampered, signature, *public_key, "1.0.1").error(), "The signature verification failed");
    const auto other = parse_minisign_pubkey(test::make_minisign_key(dir_, "other").config_text);
    EXPECT_EQ(verify_minisign(data, signature, *other, "1.0.1").error(),
              "The signature was created with a different key than the one provided");
}

// A genuine prehashed signature relabelled as legacy signs the package's digest itself:
// served in place of the package, the 64 digest bytes must not pass.
TEST_F(MinisignVerifyTest, ARelabelledSignatureDoesNotPassTheDigestAsThePackage) {
    const test::SodiumSigner signer;
    const auto key = *parse_minisign_pubkey(signer.config_text());
    const auto package = bytes_of("\x7f" "ELF the real package");
    auto parts = signer.sign(package, "version:1.0.1");
    // Relabelled as legacy, although the signature was made over the BLAKE2b digest that
    // crypto_generichash reproduces below.
    parts.algorithm = {'E', 'd'};
    std::vector<std::uint8_t> digest(64);
    crypto_generichash(digest.data(), digest.size(), package.data(), package.size(), nullptr, 0);
    // The digest is passed as the data, so the refusal has to come from the algorithm check rather
    // than from the signature check.
    const auto verified = verify_minisign(digest, test::encode_signature(parts), key, "1.0.1");
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), "The signature uses the legacy algorithm, which is not accepted");
}

// The trusted comment is made of tab-separated key:value fields. The version field may appear
// anywhere in it, must be present, and must equal the announced version as a whole, so 1.0.10 does
// not match 1.0.1.
TEST_F(MinisignVerifyTest, EveryPartOfTheSignatureCounts) {
    const test::SodiumSigner signer;
    const auto key = *parse_minisign_pubkey(signer.config_text());
    const auto data = bytes_of("package bytes");
    const std::string comment = "timestamp:1700000000\tfile:mirovane-helper\tversion:1.0.1";
    // A fresh prehashed signature over data with the full comment; the altered cases start from
    // it.
    const auto good = [&] { return signer.sign(data, comment); };
    const struct {
        const char* name;
        std::function<std::string()> signature;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"prehashed", [&] { return test::encode_signature(good()); }, nullptr},
        {"legacy", [&] { return test::encode_signature(signer.sign(data, comment, false)); },
         "The signature uses the legacy algorithm, which is not accepted"},
        {"version first in the comment",
         [&] { return test::encode_signature(signer.sign(data, "version:1.0.1\tfile:x")); }, nullptr},
        {"other key id",
         [&] {
             auto parts = good();
             // Reported as a different key, not as a failed verification.
             parts.key_id[0] ^= 1;
             return test::encode_signature(parts);
         },
         "The signature was created with a different key than the one provided"},
        {"flipped signature byte",
         [&] {
             auto parts = good();
             parts.signature[10] ^= 1;
             // The global signature is remade so that only the flipped signature byte makes the
             // check fail.
             signer.resign_global(parts);
             return test::encode_signature(parts);
         },
         "The signature verification failed"},
        {"edited trusted comment",
         [&] {
             auto parts = good();
             // The global signature is not remade, so the edited comment no longer matches it.
             parts.trusted_comment = "timestamp:1700000000\tfile:mirovane-helper\tversion:9.9.9";
             return test::encode_signature(parts);
         },
         "The signature verification failed"},
        {"version mismatch", [&] { return test::encode_signature(signer.sign(data, "file:x\tversion:1.0.0")); },
         "The update was signed for version 1.0.0, but the update announces 1.0.1"},
        {"no version", [&] { return test::encode_signature(signer.sign(data, "timestamp:1700000000\tfile:x")); },
         "The update's signature names no version, but the update announces 1.0.1"},
        {"version field is not a prefix match",
         [&] { return test::encode_signature(signer.sign(data, "file:x\tversion:1.0.10")); },
         "The update was signed for version 1.0.10, but the update announces 1.0.1"},
        {"unknown algorithm",
         [&] {
             auto parts = good();
             parts.algorithm = {'E', 'x'};
             return test::encode_signature(parts);
         },
         "The signature uses an unsupported algorithm"},
        {"not base64", [&] { return std::string("not base64!"); },
         "The signature could not be decoded: it is not standard base64"},
        {"three lines",
         [&] {
             // Drops the last line. rfind starts at size-2 to skip the final newline, finds the
             // newline before the last line, and keeps the text through it, which leaves three
             // lines.
             const auto raw = *b64_decode(test::encode_signature(good()));
             const std::string text(raw.begin(), raw.end());
             return b64_encode(text.substr(0, text.rfind('\n', text.size() - 2) + 1));
         },
         "The signature could not be decoded: expected four lines"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto verified = verify_minisign(data, c.signature(), key, "1.0.1");
        if (c.error) {
            ASSERT_FALSE(verified);
            EXPECT_EQ(verified.error(), c.error);
        } else {
            EXPECT_TRUE(verified) << verified.error();
        }
    }
}

}  // namespace
}  // namespace mirovane
