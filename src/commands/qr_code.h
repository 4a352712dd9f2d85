#pragma once
// The pairing QR code: an address on the site whose fragment carries what a phone needs
// to reach this computer and pair (code, address, name, port, protocol version).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace mirovane {

inline constexpr int kPairingProtocolVersion = 2;

struct PairingPayload {
    std::string code;
    std::string ip;
    std::string name;
    std::uint16_t port = 0;
};

// Compact JSON with the keys in byte order: {"c","h","n","p","v"}. Invalid UTF-8 in the
// name is replaced rather than failing.
std::string pairing_payload_json(const PairingPayload& payload);

// site_base + "/p#" + URL-safe unpadded base64 of the payload JSON.
std::string pairing_address(std::string_view site_base, const PairingPayload& payload);

// A square QR symbol: `size` modules per side, row by row, true = dark.
struct QrMatrix {
    int size = 0;
    std::vector<bool> dark;
};

// Level M, smallest version, encoder-chosen segments. The empty text gives a version 1
// symbol; text too long for version 40 gives the encoder's error text.
Result<QrMatrix> encode_qr(std::string_view text);

// The symbol as SVG without a quiet zone, modules sized so that symbol plus a 4-module
// margin would be at least 176 pixels wide.
std::string render_qr_svg(const QrMatrix& matrix);

}  // namespace mirovane
