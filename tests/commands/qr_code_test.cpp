/*
 * Tests the pairing link and QR pieces in the order data flows through them. pairing_payload_json
 * builds compact JSON from a PairingPayload, pairing_address appends that JSON as URL-safe base64
 * to a base URL, encode_qr turns text into a QrMatrix or an error, and render_qr_svg draws the
 * matrix. The cases pin exact bytes, the pixel size each symbol is drawn at, and the refusal of
 * text too long for any symbol. The last test renders a real SVG to PNG with rsvg-convert and
 * reads it back with zbarimg, so both tools must be on the path.
 */
#include "commands/qr_code.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace mirovane {
namespace {

std::string decode_url_safe(const std::string& text) {
    // Base64 text always decodes to fewer bytes than it has characters, so a buffer of text.size()
    // bytes is enough; it is trimmed to the decoded length afterwards.
    std::string out(text.size(), '\0');
    size_t len = 0;
    EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                                nullptr, &len, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING),
              0);
    out.resize(len);
    return out;
}

std::string run(const std::string& command) {
    std::string out;
    // Collects the command's whole standard output until fread returns 0; if popen fails, an empty
    // string comes back.
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buf{};
    while (size_t n = fread(buf.data(), 1, buf.size(), pipe)) out.append(buf.data(), n);
    pclose(pipe);
    return out;
}

TEST(PairingPayload, KeysInByteOrderAndNumbersStayNumbers) {
    struct Case {
        const char* name;
        PairingPayload payload;
        std::string json;
    } cases[] = {
        {"plain", {"AB12CD", "192.168.1.20", "Study PC", 47821},
         R"({"c":"AB12CD","h":"192.168.1.20","n":"Study PC","p":47821,"v":2})"},
        {"quotes and non-ASCII", {"ZZZZZZ", "127.0.0.1", "Ana's \"PC\" é\\", 47821},
         R"({"c":"ZZZZZZ","h":"127.0.0.1","n":"Ana's \"PC\" é\\","p":47821,"v":2})"},
        {"control characters", {"000000", "10.0.0.1", "a\tb\x01", 1},
         R"({"c":"000000","h":"10.0.0.1","n":"a\tb\u0001","p":1,"v":2})"},
        {"invalid UTF-8 is replaced", {"000000", "10.0.0.1", "x\xff", 47821},
         "{\"c\":\"000000\",\"h\":\"10.0.0.1\",\"n\":\"x\xEF\xBF\xBD\",\"p\":47821,\"v\":2}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pairing_payload_json(c.payload), c.json);
        const std::string address = pairing_address("https://example.test/mirovane", c.payload);
        const std::string prefix = "https://example.test/mirovane/p#";
        // The address is the base, then "/p#", then the encoded payload; ASSERT ends the case
        // before substr runs on a wrong prefix.
        ASSERT_EQ(address.substr(0, prefix.size()), prefix);
        const std::string encoded = address.substr(prefix.size());
        // The encoding is URL-safe base64 without padding, so none of + / = may appear.
        EXPECT_EQ(encoded.find_first_of("+/="), std::string::npos);
        EXPECT_EQ(decode_url_safe(encoded), c.json);
    }
}

TEST(QrSvg, RendersHandMadeMatrices) {
    // 2 x 2 with the diagonal dark: unit ceil(176 / 10) = 18, width 36.
    QrMatrix diagonal{2, {true, false, false, true}};
    EXPECT_EQ(render_qr_svg(diagonal),
              "<?xml version=\"1.0\" standalone=\"yes\"?>"
              "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"36\" height=\"36\" "
              "viewBox=\"0 0 36 36\" shape-rendering=\"crispEdges\">"
              "<rect x=\"0\" y=\"0\" width=\"36\" height=\"36\" fill=\"#FAFAFA\"/>"
              "<path fill=\"#0A0A0B\" d=\"M0 0h18v18H0V0M18 18h18v18H18V18\"/></svg>");
    // A 1 x 1 all-light matrix has unit ceil(176 / 9) = 20, so it is 20 wide and its path has no
    // segments.
    QrMatrix light{1, {false}};
    EXPECT_NE(render_qr_svg(light).find("width=\"20\"") , std::string::npos);
    EXPECT_NE(render_qr_svg(light).find("d=\"\""), std::string::npos);
}

TEST(QrSvg, ModuleSizeFollowsSymbolSize) {
    struct Case {
        const char* name;
        std::string text;
        int modules;
        std::string width;
    } cases[] = {
        {"empty text is version 1", "", 21, "147"},
        {"short text", "hi", 21, "147"},
        {"125-byte address is version 8", std::string(125, 'a'), 49, "196"},
        {"largest symbols use one pixel", std::string(2300, 'a'), 177, "177"},
    };
    // Unit is ceil(176 / (modules + 8)) and width is modules * unit. 21 gives ceil(176/29) = 7 and
    // 147, 49 gives ceil(176/57) = 4 and 196, and 177 gives ceil(176/185) = 1 and 177. Empty text
    // still yields the smallest symbol.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto matrix = encode_qr(c.text);
        ASSERT_TRUE(matrix.ok()) << matrix.error();
        EXPECT_EQ(matrix->size, c.modules);
        EXPECT_NE(render_qr_svg(*matrix).find("width=\"" + c.width + "\" height=\"" + c.width + "\""),
                  std::string::npos);
    }
}

TEST(QrSvg, TextTooLongIsRefusedWithTheEncoderText) {
    // 3000 bytes exceed the largest symbol's capacity, and the error carries the system's message
    // text for ERANGE.
    auto matrix = encode_qr(std::string(3000, 'a'));
    ASSERT_FALSE(matrix.ok());
    EXPECT_EQ(matrix.error(), "Numerical result out of range");
}

TEST(QrSvg, RealDecoderReadsBackTheAddress) {
    const PairingPayload payload{"K7M2QX", "192.168.1.20", "Ana's \"Study\" PC é", 47821};
    const std::string address = pairing_address("https://example.test/mirovane", payload);
    auto matrix = encode_qr(address);
    ASSERT_TRUE(matrix.ok()) << matrix.error();
    // Putting the process id in the directory name keeps concurrent runs from sharing files.
    const auto dir = std::filesystem::temp_directory_path() / ("qr_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before rsvg-convert reads it.
        std::ofstream(dir / "code.svg") << render_qr_svg(*matrix);
    }
    // The image has no quiet zone of its own (the page adds it); give the decoder one.
    const int width = matrix->size * std::max(1, (176 + matrix->size + 8 - 1) / (matrix->size + 8));
    const std::string margin = std::to_string(width / 4);
    const std::string page = std::to_string(width + 2 * (width / 4));
    const std::string png = (dir / "code.png").string();
    // -b white fills the added margin with light. The image is placed width/4 in from the left and
    // top of a square page that is width + 2*(width/4) wide.
    ASSERT_EQ(std::system(("rsvg-convert -b white --left " + margin + " --top " + margin + " --page-width " + page +
                           " --page-height " + page + " -o '" + png + "' '" + (dir / "code.svg").string() + "'")
                              .c_str()),
              0);
    // -Sbinary makes zbarimg print the symbol's bytes unchanged, so the non-ASCII name compares
    // exactly; --raw drops the symbology prefix.
    const std::string decoded = run("zbarimg --quiet --raw -Sbinary '" + png + "'");
    // The directory is removed before the comparison, so a mismatch still leaves no files behind.
    std::filesystem::remove_all(dir);
    EXPECT_EQ(decoded, address);
}

}  // namespace
}  // namespace mirovane
