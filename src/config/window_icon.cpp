#include "config/window_icon.h"

#include <utility>

namespace mirovane {

int icon_metric_or_default(int metric) { return metric < 1 ? 32 : metric; }

void icon_rgba_from_bgra(std::span<std::uint8_t> pixels, std::span<const std::uint8_t> mask) {
    const std::size_t count = pixels.size() / 4;
    bool all_clear = true;
    for (std::size_t i = 0; i < count && all_clear; ++i) all_clear = pixels[i * 4 + 3] == 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* p = &pixels[i * 4];
        if (all_clear) p[3] = (i < mask.size() && mask[i] != 0) ? 0 : 255;
        std::swap(p[0], p[2]);
    }
}

std::optional<RgbaImage> default_window_icon() {
    auto decoded = decode_png_rgba(embedded_window_icon_png());
    if (!decoded) return std::nullopt;
    return std::move(decoded).value();
}

}  // namespace mirovane
