#pragma once
// The page files built into the program, each one complete brotli stream (no container),
// keyed by "/" + its path inside ui/. The table is read-only and lives for the process.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace mirovane {

struct AssetEntry {
    std::string_view key;                 // "/index.html"
    std::span<const std::uint8_t> brotli; // compressed bytes
    std::size_t plain_size;               // bytes after decompression
};

class AssetTable {
public:
    AssetTable() = default;
    explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

    // `path` is "index.html" or "/index.html"; keys compare byte for byte, so a path that
    // differs only in letter case finds nothing. A built-in stream that fails to decode is a
    // broken build and panics.
    std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;
    const AssetEntry* find(std::string_view path) const;
    std::span<const AssetEntry> entries() const { return entries_; }

private:
    std::span<const AssetEntry> entries_;
};

// Decodes one whole brotli stream that must yield exactly `expected_size` bytes; a
// truncated or corrupt stream, or any other size, is an error, never partial output.
Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> data,
                                                    std::size_t expected_size);

// Content type to serve a page file with, by its extension.
std::string_view mime_for(std::string_view path);

// The table generated from ui/ at build time.
AssetTable embedded_assets();

}  // namespace mirovane
