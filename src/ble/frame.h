#pragma once
// A Bluetooth frame, the value of every write to the write characteristic and of every
// notification: [flags:1][link_id:4, little-endian][payload]. Bit 0 of flags ends a
// message; the other bits are ignored on input and zero on output. Phones may send any
// payload length; the helper sends at most kBleChunkSize bytes per frame.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirovane {

inline constexpr std::size_t kBleChunkSize = 155;
inline constexpr std::size_t kBleMaxMessage = 65536;
inline constexpr std::size_t kBleFrameHeader = 5;

struct BleFrame {
    bool ends_message = false;
    std::uint32_t link_id = 0;
    std::span<const std::uint8_t> payload;
};

// Nothing for a value shorter than the 5-byte header.
std::optional<BleFrame> read_frame(std::span<const std::uint8_t> value);

// The frames of one message, in order; the last carries the end flag. An empty message
// gives no frame. Cut at byte positions, so a character may be split between frames.
std::vector<std::vector<std::uint8_t>> message_frames(std::uint32_t link_id, std::string_view text);

// A link id as the log lines write it: 8 lower-case hexadecimal digits.
std::string link_hex(std::uint32_t link_id);

}  // namespace mirovane
