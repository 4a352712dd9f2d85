/*
 * Turns a drawn icon bitmap into text: the premultiplied BGRA pixels are converted in place to
 * straight RGBA, libpng encodes them into an in-memory 8-bit RGBA PNG, and the PNG bytes are
 * base64-encoded. A size mismatch or an encoder failure at any step yields nothing, and that
 * nothing passes straight up to the caller.
 */
#include "apps/icon_png.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>

#include "core/base64.h"

namespace mirovane::apps {

void bgra_to_straight_rgba(std::span<std::uint8_t> pixels) {
    const std::size_t count = pixels.size() / 4;
    bool any_alpha = false;
    // Scans only up to the first nonzero alpha. Bytes past the last whole pixel are never touched.
    for (std::size_t i = 0; i < count && !any_alpha; ++i) any_alpha = pixels[i * 4 + 3] != 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* p = &pixels[i * 4];
        std::swap(p[0], p[2]);
        if (!any_alpha) {
            p[3] = 255;
            continue;
        }
        const unsigned a = p[3];
        // Fully clear and fully opaque pixels need no division. For a = 128 and a stored colour of
        // 64, (64·255 + 64) / 128 gives 128, and the min clamps any colour stored above its alpha.
        if (a == 0 || a == 255) continue;
        // Undo the premultiplication, rounding to nearest.
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
    }
}

namespace {

void append_bytes(png_structp png, png_bytep data, png_size_t length) {
    // The io pointer is the vector given to png_set_write_fn, so every chunk libpng writes is
    // appended in order.
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flush_nothing(png_structp) {}

// libpng reports failures by longjmp; nothing with a destructor may live in the frame
// that calls setjmp, so the work is split from the C++ caller.
bool write_png(std::vector<std::uint8_t>* out, std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // Any libpng error after this point jumps back here and frees both structs. setjmp is reached
    // only when info exists.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, append_bytes, flush_nothing);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(rgba + static_cast<std::size_t>(y) * width * 4));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> encode_png_rgba(std::uint32_t width, std::uint32_t height,
                                                        std::span<const std::uint8_t> rgba) {
    // A 2 × 3 image needs exactly 24 bytes.
    if (width == 0 || height == 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4) return std::nullopt;
    std::vector<std::uint8_t> out;
    if (!write_png(&out, width, height, rgba.data())) return std::nullopt;
    return out;
}

std::optional<std::string> icon_png_base64(IconBitmap bitmap) {
    // The sides are checked while still int, because a negative side would turn into a huge
    // unsigned one. The bitmap is a by-value parameter, so the in-place conversion changes only
    // this function's copy.
    if (bitmap.width < 1 || bitmap.height < 1) return std::nullopt;
    const auto w = static_cast<std::uint32_t>(bitmap.width);
    const auto h = static_cast<std::uint32_t>(bitmap.height);
    if (bitmap.bgra.size() != static_cast<std::size_t>(w) * h * 4) return std::nullopt;
    bgra_to_straight_rgba(bitmap.bgra);
    auto png = encode_png_rgba(w, h, bitmap.bgra);
    if (!png) return std::nullopt;
    return b64_encode(std::span<const std::uint8_t>(*png));
}

}  // namespace mirovane::apps
