#pragma once
// Checks a downloaded package against its minisign signature. The signature file has four
// lines: an untrusted comment; base64 of "ED" (signs the file's BLAKE2b-512; the legacy
// "Ed", which signs the file itself, is refused), the 8-byte key id and the 64-byte
// Ed25519 signature; the trusted comment;
// base64 of the 64-byte global signature over that signature followed by the comment text.
// The trusted comment must carry a tab-separated "version:" field equal to the announced
// version, so an older signed package cannot be served as a newer one.
#include <cstdint>
#include <span>
#include <string_view>

#include "config/minisign_key.h"
#include "core/result.h"

namespace mirovane {

// `signature_base64` is the standard base64 of the whole signature file.
Result<void> verify_minisign(std::span<const std::uint8_t> data, std::string_view signature_base64,
                             const MinisignPublicKey& key, std::string_view version);

}  // namespace mirovane
