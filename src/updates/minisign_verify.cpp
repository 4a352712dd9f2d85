/*
 * Checks a minisign signature over a downloaded package. The base64 field holds a whole .minisig
 * file of four lines: the second line carries the algorithm, key id and signature, and the fourth
 * the global signature over that signature plus the trusted comment. Checks run in order:
 * algorithm, key id, the signature over the package's 64-byte BLAKE2b digest, the global
 * signature, then the version named in the trusted comment. The first failure is returned.
 */
#include "updates/minisign_verify.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/base64.h"

namespace mirovane {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr const char* kVerificationFailed = "The signature verification failed";

// The decoded pieces of the signature file; the signature and the global signature are each
// crypto_sign_BYTES (64) long.
struct SignatureFile {
    std::array<std::uint8_t, 2> algorithm{};
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
};

// Splits on '\n' and drops one trailing '\r'; a final newline adds no empty line, so "a\nb\n"
// gives two lines while "a\n\nb" gives three.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

Result<SignatureFile> decode_signature(std::string_view signature_base64) {
    const auto bad = [](const char* why) { return err(std::string("The signature could not be decoded: ") + why); };
    const auto file = b64_decode(signature_base64);
    if (!file) return bad("it is not standard base64");
    const auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
    // Exactly four lines; a doubled final newline adds an empty fifth line and makes the file
    // invalid.
    if (lines.size() != 4) return bad("expected four lines");
    if (!lines[0].starts_with(kUntrustedPrefix)) return bad("the first line is not an untrusted comment");
    if (!lines[2].starts_with(kTrustedPrefix)) return bad("the third line is not a trusted comment");
    const auto main = b64_decode(lines[1]);
    // 74 bytes: 2 of algorithm, 8 of key id and 64 of signature, copied out below in that order.
    if (!main || main->size() != 74) return bad("the signature line is malformed");
    const auto global = b64_decode(lines[3]);
    if (!global || global->size() != crypto_sign_BYTES) return bad("the global signature line is malformed");

    SignatureFile out;
    std::copy_n(main->begin(), 2, out.algorithm.begin());
    std::copy_n(main->begin() + 2, 8, out.key_id.begin());
    std::copy_n(main->begin() + 10, crypto_sign_BYTES, out.signature.begin());
    out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    std::copy(global->begin(), global->end(), out.global_signature.begin());
    return out;
}

// Trusted comment fields are tab-separated, and the first one starting with "version:" wins, so
// "timestamp:1\tversion:1.0.1" yields "1.0.1".
std::optional<std::string_view> signed_version(std::string_view comment) {
    while (true) {
        const auto end = comment.find('\t');
        const std::string_view field = comment.substr(0, end);
        if (field.starts_with("version:")) return field.substr(8);
        if (end == std::string_view::npos) return std::nullopt;
        comment.remove_prefix(end + 1);
    }
}

}  // namespace

Result<void> verify_minisign(std::span<const std::uint8_t> data, std::string_view signature_base64,
                             const MinisignPublicKey& key, std::string_view version) {
    // sodium_init returns 1 when it has already run, so calling it on each verification is fine;
    // only a negative result is a failure.
    if (sodium_init() < 0) return err("the cryptography library could not start");
    auto sig = decode_signature(signature_base64);
    if (!sig) return err(sig.error());

    // Only prehashed signatures: the global signature does not cover the algorithm, so a
    // genuine prehashed signature relabelled as legacy would verify the 64-byte digest
    // served in place of the package.
    if (sig->algorithm == std::array<std::uint8_t, 2>{'E', 'd'})
        return err("The signature uses the legacy algorithm, which is not accepted");
    if (sig->algorithm != std::array<std::uint8_t, 2>{'E', 'D'}) return err("The signature uses an unsupported algorithm");
    // The key id must match before any signature work is done.
    if (sig->key_id != key.key_id) return err("The signature was created with a different key than the one provided");

    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    // No key: a plain BLAKE2b-512 hash of the whole package, which is what the prehashed signature
    // covers.
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    if (crypto_sign_verify_detached(sig->signature.data(), digest.data(), digest.size(), key.public_key.data()) != 0)
        return err(kVerificationFailed);

    // The global message is the 64 signature bytes followed by the trusted comment text, with no
    // separator.
    std::vector<std::uint8_t> global_message(sig->signature.begin(), sig->signature.end());
    global_message.insert(global_message.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
    if (crypto_sign_verify_detached(sig->global_signature.data(), global_message.data(), global_message.size(),
                                    key.public_key.data()) != 0)
        return err(kVerificationFailed);

    const auto signed_for = signed_version(sig->trusted_comment);
    if (!signed_for)
        return err("The update's signature names no version, but the update announces " + std::string(version));
    // An exact text match, so "1.0.1" and "v1.0.1" differ.
    if (*signed_for != version)
        return err("The update was signed for version " + std::string(*signed_for) + ", but the update announces " +
                   std::string(version));
    return {};
}

}  // namespace mirovane
