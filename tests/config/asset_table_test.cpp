/*
 * Checks the embedded asset table against files on disk. Each built page file must be served byte
 * for byte under both a slash-led and a bare name, and each source file in ui/ must match its
 * served form. The exception is index.html, whose placeholder is swapped for the policy text.
 * Lookups must match keys exactly, brotli_decompress must refuse damaged streams and any size
 * other than the exact one, and mime_for must map extensions to content types. The compress helper
 * makes Brotli streams with the library encoder for those checks.
 */
#include "config/asset_table.h"
#include "config/content_security_policy.h"

#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "support/read_file.h"

namespace mirovane {
namespace {

namespace fs = std::filesystem;
// The source folder of the page, read to compare each written file with what the table serves.
const fs::path kUiDir = fs::path(MIROVANE_SOURCE_DIR) / "ui";
// The page as built: ui/ plus the bundled typefaces and icons.
const fs::path kPageDir = fs::path(MIROVANE_PAGE_DIR);

std::vector<std::uint8_t> compress(std::string_view text) {
    // The encoder needs a buffer of the worst-case size and reports the real size through size, so
    // the vector is sized for the worst case and shrunk afterwards.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_TEXT, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                      out.data()));
    out.resize(size);
    return out;
}

TEST(EmbeddedAssets, EveryPageFileRoundTripsByteForByte) {
    AssetTable table = embedded_assets();
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(kPageDir)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        // A key is the path relative to the page folder with forward slashes and a leading slash,
        // so fonts/a.woff2 becomes /fonts/a.woff2.
        std::string key = "/" + fs::relative(entry.path(), kPageDir).generic_string();
        SCOPED_TRACE(key);
        auto bytes = table.get(key);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(*bytes, test::read_bytes(entry.path()));
        // The page asks by relative name too.
        EXPECT_EQ(table.get(key.substr(1)), bytes);
        // The stored compressed form may be at most 15 bytes larger than the file, which bounds
        // the cost of files that do not compress.
        EXPECT_LT(table.find(key)->brotli.size(), bytes->size() + 16);
    }
    // Equal counts mean the table holds no entry beyond the files found on disk.
    EXPECT_EQ(table.entries().size(), files);
    // Every source file of the page is served as written, the page's policy put into its
    // meta tag; the build adds the typefaces, their face rules and the icons beside them.
    for (const auto& entry : fs::recursive_directory_iterator(kUiDir)) {
        if (!entry.is_regular_file()) continue;
        std::string key = "/" + fs::relative(entry.path(), kUiDir).generic_string();
        auto written = test::read_bytes(entry.path());
        // Only index.html differs from its source: its one placeholder is replaced with
        // page_content_security_policy() before the comparison.
        if (key == "/index.html") {
            std::string text(written.begin(), written.end());
            const std::string_view placeholder = "@CONTENT_SECURITY_POLICY@";
            const auto at = text.find(placeholder);
            ASSERT_NE(at, std::string::npos);
            text.replace(at, placeholder.size(), page_content_security_policy());
            written.assign(text.begin(), text.end());
        }
        EXPECT_EQ(table.get(key), written) << key;
    }
    // Spot checks for files the build adds, such as typefaces and icons, which the ui folder loop
    // cannot catch.
    for (const char* key : {"/index.html", "/app.js", "/page.js", "/style.css", "/fonts.css",
                            "/fonts/geist-latin-400-normal.woff2", "/fonts/geist-mono-latin-500-normal.woff2",
                            "/icons/wifi.svg", "/icons/bluetooth.svg"})
        EXPECT_NE(table.find(key), nullptr) << key;
}

TEST(EmbeddedAssets, KeysMatchExactly) {
    AssetTable table = embedded_assets();
    // Case changes, a trailing space, a doubled slash, a ui/ prefix, the empty string and the bare
    // root must all miss, so lookups get no case folding or path cleanup.
    for (const char* path : {"/Index.html", "/INDEX.HTML", "/app.JS", "/index.html ", "//index.html",
                             "/ui/index.html", "", "/"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(table.get(path).has_value());
    }
}

TEST(BrotliDecompress, RejectsDamagedStreamsAndWrongSizes) {
    const std::string text(5000, 'x');
    // 5000 repeated characters plus a four-character tail give 5004 bytes, and the exact size is
    // shown to pass before the damaged cases are tried.
    auto packed = compress(text + "tail");
    ASSERT_TRUE(brotli_decompress(packed, text.size() + 4).ok());

    // expected is the decompressed size the caller claims; 5003 and 5005 must both fail, so the
    // size must match exactly and is not just an upper bound.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        std::size_t expected;
    } cases[] = {
        {"truncated", {packed.begin(), packed.end() - 2}, text.size() + 4},
        {"size too small", packed, text.size() + 3},
        {"size too large", packed, text.size() + 5},
        {"garbage", {0xff, 0xff, 0xff, 0xff}, 4},
        {"empty", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(brotli_decompress(c.data, c.expected).ok());
    }
}

TEST(MimeFor, PageFileTypes) {
    // Types are chosen by extension, and an unknown one falls back to application/octet-stream.
    EXPECT_EQ(mime_for("/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(mime_for("/app.js"), "text/javascript");
    EXPECT_EQ(mime_for("/style.css"), "text/css");
    EXPECT_EQ(mime_for("/blob"), "application/octet-stream");
}

}  // namespace
}  // namespace mirovane
