#pragma once
// An icon bitmap as phones receive it: straight-alpha RGBA in a PNG, as standard base64.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/app_icons.h"

namespace mirovane::apps {

// In place, premultiplied B, G, R, A to straight R, G, B, A. A bitmap whose alpha is 0
// everywhere has no alpha at all and becomes opaque.
void bgra_to_straight_rgba(std::span<std::uint8_t> pixels);

// An 8-bit RGBA PNG (colour type 6), rows top to bottom; nothing when encoding fails.
std::optional<std::vector<std::uint8_t>> encode_png_rgba(std::uint32_t width, std::uint32_t height,
                                                        std::span<const std::uint8_t> rgba);

// Nothing for an empty or inconsistent bitmap or when encoding fails.
std::optional<std::string> icon_png_base64(IconBitmap bitmap);

}  // namespace mirovane::apps
