/*
 * Turns pairing data into a scannable address and draws it. The payload becomes compact JSON with
 * sorted keys, which is base64url-encoded into the fragment after the site base and "/p#".
 * libqrencode turns the text into a square module matrix, and the renderer emits one square path
 * segment per dark module on a light background.
 */
#include "commands/qr_code.h"

#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/base64.h"

namespace mirovane {

namespace {

// These deleters free libqrencode objects on every return path, including the early error returns.
struct QrcodeFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};
struct QrinputFree {
    void operator()(QRinput* input) const { QRinput_free(input); }
};
using QrcodePtr = std::unique_ptr<QRcode, QrcodeFree>;

}  // namespace

std::string pairing_payload_json(const PairingPayload& payload) {
    // nlohmann::json keeps object keys sorted, which is exactly the order wanted here.
    nlohmann::json object = {
        {"c", payload.code},
        {"h", payload.ip},
        {"n", payload.name},
        {"p", payload.port},
        {"v", kPairingProtocolVersion},
    };
    // An indent of -1 gives compact output, and the replace handler substitutes invalid UTF-8
    // instead of throwing.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string pairing_address(std::string_view site_base, const PairingPayload& payload) {
    std::string address(site_base);
    address += "/p#";
    address += b64url_encode(pairing_payload_json(payload));
    return address;
}

Result<QrMatrix> encode_qr(std::string_view text) {
    QrcodePtr code;
    // errno is cleared so a failure that sets none is still reported, as EINVAL.
    errno = 0;
    if (text.empty()) {
        // The string encoder refuses empty input; an empty input object gives version 1.
        std::unique_ptr<QRinput, QrinputFree> input(QRinput_new2(0, QR_ECLEVEL_M));
        if (!input) return err(std::strerror(errno));
        code.reset(QRcode_encodeInput(input.get()));
    } else {
        std::string data(text);
        // Version 0 lets the encoder choose the smallest version that fits, and the final 1 keeps
        // letters case-sensitive.
        code.reset(QRcode_encodeString(data.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
    }
    if (!code) return err(std::strerror(errno == 0 ? EINVAL : errno));
    QrMatrix matrix;
    matrix.size = code->width;
    const auto cells = static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
    matrix.dark.resize(cells);
    // In each libqrencode data byte, bit 0 is the dark flag and the higher bits describe the
    // module's role, so only that bit is kept.
    for (std::size_t i = 0; i < cells; ++i) matrix.dark[i] = (code->data[i] & 1) != 0;
    return matrix;
}

std::string render_qr_svg(const QrMatrix& matrix) {
    const int n = matrix.size;
    // The unit is the ceiling of 176 / (n + 8). Version 1 has n = 21: (176 + 28) / 29 = 7, so 29 ×
    // 7 = 203 ≥ 176, while the SVG itself is 21 × 7 = 147 pixels wide.
    const int unit = std::max(1, (176 + n + 8 - 1) / (n + 8));
    const std::string w = std::to_string(n * unit);
    const std::string u = std::to_string(unit);
    std::string svg = "<?xml version=\"1.0\" standalone=\"yes\"?>";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + w + "\" height=\"" + w +
           "\" viewBox=\"0 0 " + w + " " + w + "\" shape-rendering=\"crispEdges\">";
    svg += "<rect x=\"0\" y=\"0\" width=\"" + w + "\" height=\"" + w + "\" fill=\"#FAFAFA\"/>";
    svg += "<path fill=\"#0A0A0B\" d=\"";
    for (int row = 0; row < n; ++row) {
        for (int col = 0; col < n; ++col) {
            if (!matrix.dark[static_cast<std::size_t>(row) * static_cast<std::size_t>(n) + static_cast<std::size_t>(col)])
                continue;
            const std::string x = std::to_string(col * unit);
            const std::string y = std::to_string(row * unit);
            // Each dark module is a closed square: a move to its corner, then right, down, back to
            // x and up to y.
            svg += "M" + x + " " + y + "h" + u + "v" + u + "H" + x + "V" + y;
        }
    }
    svg += "\"/></svg>";
    return svg;
}

}  // namespace mirovane
