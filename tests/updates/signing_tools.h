#pragma once
// Signing for update tests: keys and signatures made by Debian's minisign through the
// release helper, and a libsodium signer that builds signature files part by part, so a
// test can bend any one part.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "support/read_file.h"

namespace mirovane::test {

struct MinisignKey {
    std::filesystem::path public_file, secret_file;
    std::string config_text;  // base64 of the public key file, as the helper is configured
};

// `minisign -G -W` into `dir` as <name>.pub and <name>.key.
MinisignKey make_minisign_key(const std::filesystem::path& dir, const std::string& name);

// Runs scripts/sign-release on `package`; the description it wrote.
nlohmann::json sign_release(const MinisignKey& key, const std::filesystem::path& package, const std::string& version,
                            const std::string& url);

void write_file(const std::filesystem::path& path, const std::string& bytes);

struct SignatureParts {
    std::array<std::uint8_t, 2> algorithm{'E', 'D'};
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

class SodiumSigner {
public:
    SodiumSigner();
    std::string config_text() const;  // base64 of a minisign public key file
    // Signs "ED" (BLAKE2b-512 of the data) or legacy "Ed" (the data itself).
    SignatureParts sign(std::span<const std::uint8_t> data, const std::string& trusted_comment,
                        bool prehashed = true) const;
    // Signs `parts.signature` followed by the comment again (after a test changed either).
    void resign_global(SignatureParts& parts) const;

private:
    std::array<std::uint8_t, 8> key_id_{};
    std::array<std::uint8_t, 32> public_key_{};
    std::array<std::uint8_t, 64> secret_key_{};
};

// Base64 of the four-line signature file.
std::string encode_signature(const SignatureParts& parts);

}  // namespace mirovane::test
