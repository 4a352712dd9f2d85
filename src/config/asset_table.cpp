/*
 * Looks up embedded page files by path, inflates them with a strict size check, and picks a
 * content type by extension. get goes through find, then decompresses.
 */
#include "config/asset_table.h"

#include <brotli/decode.h>

#include <string>

namespace mirovane {

const AssetEntry* AssetTable::find(std::string_view path) const {
    std::string key;
    // Normalises the path to the stored key form: "index.html" and "/index.html" both become
    // "/index.html". The scan is linear over the table.
    if (!path.starts_with('/')) key = "/";
    key += path;
    for (const AssetEntry& entry : entries_)
        if (entry.key == key) return &entry;
    return nullptr;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view path) const {
    const AssetEntry* entry = find(path);
    if (!entry) return std::nullopt;
    return brotli_decompress(entry->brotli, entry->plain_size)
        .expect("embedded asset " + std::string(entry->key) + " is corrupt");
}

Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> data,
                                                    std::size_t expected_size) {
    // One spare byte shows a stream that is longer than promised.
    std::vector<std::uint8_t> out(expected_size + 1);
    // The decoder reads this as the capacity and overwrites it with the count produced. For an
    // expected size of 100 the buffer holds 101: a stream of 101 bytes still decodes but fails the
    // size check below, and a longer one does not fit and fails.
    std::size_t decoded = out.size();
    BrotliDecoderResult r = BrotliDecoderDecompress(data.size(), data.data(), &decoded, out.data());
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return err("brotli stream is corrupt, truncated or longer than expected");
    if (decoded != expected_size)
        return err("brotli stream holds " + std::to_string(decoded) + " bytes, expected " +
                   std::to_string(expected_size));
    // Drops the spare byte.
    out.resize(decoded);
    return out;
}

// The suffix tests are case sensitive, so "LOGO.PNG" falls through to application/octet-stream.
std::string_view mime_for(std::string_view path) {
    auto ends = [&](std::string_view ext) { return path.ends_with(ext); };
    if (ends(".html") || ends(".htm")) return "text/html; charset=utf-8";
    if (ends(".js") || ends(".mjs")) return "text/javascript";
    if (ends(".css")) return "text/css";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".png")) return "image/png";
    if (ends(".json")) return "application/json";
    if (ends(".woff2")) return "font/woff2";
    if (ends(".woff")) return "font/woff";
    return "application/octet-stream";
}

}  // namespace mirovane
