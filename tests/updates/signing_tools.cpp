/*
 * Builds the keys and signatures the update tests feed to the updater. One path runs the
 * `minisign` tool and the release script through `run_checked` and reads back the files they
 * write. The other holds an Ed25519 key pair from libsodium and assembles each part of a minisign
 * signature by hand, so a test can change one part and then call `resign_global` to make the
 * global signature match again. `encode_signature` turns those parts into the base64 text the
 * updater reads.
 */
#include "signing_tools.h"

#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "core/base64.h"
#include "run_checked.h"

namespace mirovane::test {
void write_file(const std::filesystem::path& path, const std::string& bytes) {
    // Truncates, so repeated writes to the same path replace its contents instead of appending.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

MinisignKey make_minisign_key(const std::filesystem::path& dir, const std::string& name) {
    // `config_text` stays empty until the key files exist and the public one has been read back.
    MinisignKey key{dir / (name + ".pub"), dir / (name + ".key"), {}};
    // `-W` makes a key without a password, so the release script can sign without prompting.
    run_checked({"minisign", "-G", "-W", "-p", key.public_file, "-s", key.secret_file});
    // The whole public key file, comment line included, is base64-encoded once more, the form the
    // helper's `pubkey` setting takes.
    key.config_text = b64_encode(read_file(key.public_file));
    return key;
}

nlohmann::json sign_release(const MinisignKey& key, const std::filesystem::path& package, const std::string& version,
                            const std::string& url) {
    // The description is written beside the package with `.json` appended, e.g.
    // `mirovane-helper-1.0.1` gives `mirovane-helper-1.0.1.json`.
    const auto output = package.parent_path() / (package.filename().string() + ".json");
    run_checked({std::string(MIROVANE_SOURCE_DIR) + "/scripts/sign-release", "--secret-key", key.secret_file,
                 "--public-key", key.public_file, "--version", version, "--url", url, "--notes", "Faster pairing",
                 "--output", output, package});
    return nlohmann::json::parse(read_file(output));
}

SodiumSigner::SodiumSigner() {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init");
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
    // The 8-byte key id is random; signatures from this signer carry it so a verifier can tell
    // keys apart.
    randombytes_buf(key_id_.data(), key_id_.size());
}

std::string SodiumSigner::config_text() const {
    // The key line is "Ed", the 8-byte id and the 32-byte public key: 42 bytes before base64.
    std::vector<std::uint8_t> line = {'E', 'd'};
    line.insert(line.end(), key_id_.begin(), key_id_.end());
    line.insert(line.end(), public_key_.begin(), public_key_.end());
    return b64_encode("untrusted comment: minisign public key\n" + b64_encode(line) + "\n");
}

SignatureParts SodiumSigner::sign(std::span<const std::uint8_t> data, const std::string& trusted_comment,
                                  bool prehashed) const {
    SignatureParts parts;
    parts.algorithm = prehashed ? std::array<std::uint8_t, 2>{'E', 'D'} : std::array<std::uint8_t, 2>{'E', 'd'};
    parts.key_id = key_id_;
    parts.trusted_comment = trusted_comment;
    std::array<std::uint8_t, 64> digest{};
    std::span<const std::uint8_t> message = data;
    if (prehashed) {
        // Unkeyed BLAKE2b with a 64-byte output; the Ed25519 signature then covers the digest
        // instead of the data.
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        message = digest;
    }
    crypto_sign_detached(parts.signature.data(), nullptr, message.data(), message.size(), secret_key_.data());
    // The global signature covers the main signature, so it must be computed after it.
    resign_global(parts);
    return parts;
}

void SodiumSigner::resign_global(SignatureParts& parts) const {
    // The global message is the 64 signature bytes followed by the trusted comment's bytes, with
    // nothing between them.
    std::vector<std::uint8_t> global(parts.signature.begin(), parts.signature.end());
    global.insert(global.end(), parts.trusted_comment.begin(), parts.trusted_comment.end());
    crypto_sign_detached(parts.global_signature.data(), nullptr, global.data(), global.size(), secret_key_.data());
}

std::string encode_signature(const SignatureParts& parts) {
    // Algorithm, key id and signature: 2 + 8 + 64 = 74 bytes on the signature line.
    std::vector<std::uint8_t> main(parts.algorithm.begin(), parts.algorithm.end());
    main.insert(main.end(), parts.key_id.begin(), parts.key_id.end());
    main.insert(main.end(), parts.signature.begin(), parts.signature.end());
    // The four lines are an untrusted comment, the signature, the trusted comment and the global
    // signature. The whole text is base64-encoded again, as a description's `signature` field
    // carries it.
    return b64_encode("untrusted comment: signature\n" + b64_encode(main) + "\ntrusted comment: " +
                      parts.trusted_comment + "\n" + b64_encode(parts.global_signature) + "\n");
}

}  // namespace mirovane::test
