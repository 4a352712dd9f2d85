/*
 * Reads the updater's minisign public key. The configured text is base64-decoded into a two-line
 * file, the key line is decoded again, and its algorithm tag, key id and key bytes are split out.
 */
#include "config/minisign_key.h"

#include <sodium.h>

#include <algorithm>
#include <string>
#include <vector>

namespace mirovane {
namespace {

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    // Three bytes per four characters, plus slack, bounds the decoded size.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    const char* end = nullptr;
    // Decoding must consume the whole input. Stopping early at an invalid character leaves end
    // short, and the input is refused.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return err("not standard base64");
    out.resize(len);
    return out;
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_pubkey(std::string_view base64_text) {
    auto file = base64_decode(base64_text);
    if (!file) return err("updater key: " + file.error());
    std::string text(file->begin(), file->end());
    // One trailing newline is allowed. After that, exactly one newline must separate the comment
    // line from the key line.
    if (text.ends_with('\n')) text.pop_back();
    auto newline = text.find('\n');
    if (newline == std::string::npos || text.find('\n', newline + 1) != std::string::npos)
        return err("updater key: expected a comment line and a key line");
    if (!text.starts_with("untrusted comment: "))
        return err("updater key: the first line is not a comment");
    std::string key_line = text.substr(newline + 1);
    if (key_line.ends_with('\r')) key_line.pop_back();
    auto key = base64_decode(key_line);
    // The key line must decode to 42 bytes: the "Ed" tag, then the 8-byte key id at offset 2 and
    // the 32-byte Ed25519 key at offset 10.
    if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd')
        return err("updater key: the key line is not an Ed25519 minisign key");
    MinisignPublicKey out;
    std::copy_n(key->begin() + 2, 8, out.key_id.begin());
    std::copy_n(key->begin() + 10, 32, out.public_key.begin());
    return out;
}

// The build defines this macro, and its text is returned without parsing.
std::string_view updater_pubkey() { return MIROVANE_UPDATER_PUBKEY; }

}  // namespace mirovane
