/*
 * Encodes and decodes the Bluetooth frame. read_frame parses an incoming write into flags, link id
 * and payload. message_frames cuts an outgoing text into numbered-free chunks that each carry the
 * same 5-byte header.
 */
#include "ble/frame.h"

#include <algorithm>
#include <cstdio>

namespace mirovane {

std::optional<BleFrame> read_frame(std::span<const std::uint8_t> value) {
    if (value.size() < kBleFrameHeader) return std::nullopt;
    BleFrame frame;
    // Only bit 0 is kept; the other flag bits are dropped.
    frame.ends_message = value[0] & 0x01;
    frame.link_id = std::uint32_t(value[1]) | std::uint32_t(value[2]) << 8 | std::uint32_t(value[3]) << 16 |
                    std::uint32_t(value[4]) << 24;
    // The payload is a view into the caller's bytes and is valid only while they live.
    frame.payload = value.subspan(kBleFrameHeader);
    return frame;
}

std::vector<std::vector<std::uint8_t>> message_frames(std::uint32_t link_id, std::string_view text) {
    std::vector<std::vector<std::uint8_t>> frames;
    // With a chunk size of 155, a 400-byte text gives frames of 155, 155 and 90 payload bytes, and
    // only the last is flagged 0x01.
    for (std::size_t at = 0; at < text.size(); at += kBleChunkSize) {
        const std::size_t n = std::min(kBleChunkSize, text.size() - at);
        std::vector<std::uint8_t> frame;
        frame.reserve(kBleFrameHeader + n);
        frame.push_back(at + n == text.size() ? 0x01 : 0x00);
        for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<std::uint8_t>(link_id >> shift));
        frame.insert(frame.end(), text.begin() + static_cast<std::ptrdiff_t>(at),
                     text.begin() + static_cast<std::ptrdiff_t>(at + n));
        frames.push_back(std::move(frame));
    }
    return frames;
}

std::string link_hex(std::uint32_t link_id) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(link_id));
    return text;
}

}  // namespace mirovane
