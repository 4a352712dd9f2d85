#pragma once
// The default window icon. Here it is the embedded icons/32x32.png; the pure steps that
// turn an icon resource's 32-bit BGRA bitmap and mask into RGBA stay as functions.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "config/png_image.h"

namespace mirovane {

// A system icon metric below 1 counts as 32.
int icon_metric_or_default(int metric);

// BGRA pixels to RGBA in place. When every alpha byte is 0 the mask decides (mask byte 0
// gives 255, anything else 0); when any alpha is non-zero the alpha bytes stay. `mask` holds
// the first byte of each mask pixel and is used only in the first case.
void icon_rgba_from_bgra(std::span<std::uint8_t> pixels, std::span<const std::uint8_t> mask);

std::span<const std::uint8_t> embedded_window_icon_png();

// Decodes the embedded icon; any failure leaves the icon absent, silently.
std::optional<RgbaImage> default_window_icon();

}  // namespace mirovane
