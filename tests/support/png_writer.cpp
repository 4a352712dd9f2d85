#include "support/png_writer.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>

namespace mirovane::test {

namespace {

void append(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
void no_flush(png_structp) {}

int colour_type(PngColour c) {
    switch (c) {
        case PngColour::Rgba: return PNG_COLOR_TYPE_RGB_ALPHA;
        case PngColour::Rgb: return PNG_COLOR_TYPE_RGB;
        case PngColour::Gray: return PNG_COLOR_TYPE_GRAY;
        case PngColour::GrayAlpha: return PNG_COLOR_TYPE_GRAY_ALPHA;
        case PngColour::Palette: return PNG_COLOR_TYPE_PALETTE;
    }
    return PNG_COLOR_TYPE_RGB_ALPHA;
}

struct Encoder {
    std::uint32_t width = 0;
    PngLayout layout;
    std::vector<std::array<std::uint8_t, 4>> palette;

    // One RGBA row in the layout's bytes; false when the palette overflows.
    bool encode(const std::uint8_t* rgba, std::vector<std::uint8_t>& out) {
        out.clear();
        if (layout.colour == PngColour::Rgba && layout.depth == 8) {
            out.assign(rgba, rgba + static_cast<std::size_t>(width) * 4);
            return true;
        }
        if (layout.colour == PngColour::Gray && layout.depth < 8) {
            // Pixels packed from the high bits, the row's last byte padded with zeros.
            out.assign((static_cast<std::size_t>(width) * layout.depth + 7) / 8, 0);
            for (std::uint32_t x = 0; x < width; ++x) {
                const unsigned v = rgba[static_cast<std::size_t>(x) * 4] >> (8 - layout.depth);
                const std::size_t bit = static_cast<std::size_t>(x) * layout.depth;
                out[bit / 8] |= static_cast<std::uint8_t>(v << (8 - layout.depth - bit % 8));
            }
            return true;
        }
        const int bytes = layout.depth / 8;
        auto put = [&](std::uint8_t v) {
            for (int i = 0; i < bytes; ++i) out.push_back(v);  // 16 bits: v·257, big-endian
        };
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = rgba + static_cast<std::size_t>(x) * 4;
            switch (layout.colour) {
                case PngColour::Rgba: put(p[0]), put(p[1]), put(p[2]), put(p[3]); break;
                case PngColour::Rgb: put(p[0]), put(p[1]), put(p[2]); break;
                case PngColour::Gray: put(p[0]); break;
                case PngColour::GrayAlpha: put(p[0]), put(p[3]); break;
                case PngColour::Palette: {
                    const std::array<std::uint8_t, 4> colour{p[0], p[1], p[2], p[3]};
                    auto it = std::find(palette.begin(), palette.end(), colour);
                    if (it == palette.end()) {
                        if (palette.size() == 256) return false;
                        it = palette.insert(palette.end(), colour);
                    }
                    out.push_back(static_cast<std::uint8_t>(it - palette.begin()));
                    break;
                }
            }
        }
        return true;
    }
};

// The encoded rows: kept from a first walk, made as they are written, or one row for all
// (no `row`: `encoded` holds it).
struct Rows {
    const PngRow* row;
    Encoder* encoder;
    const std::vector<std::vector<std::uint8_t>>* kept;
    std::vector<std::uint8_t> rgba, encoded;

    png_bytep at(std::uint32_t y) {
        if (kept) return const_cast<png_bytep>((*kept)[y].data());
        if (!row) return encoded.data();
        (*row)(y, rgba.data());
        encoder->encode(rgba.data(), encoded);
        return encoded.data();
    }
};

// libpng reports failures by longjmp: nothing with a destructor lives in this frame, and
// the C++ work happens between libpng calls, never under them.
bool write(png_structp png, png_infop info, std::vector<std::uint8_t>* out, std::uint32_t height, Encoder* encoder,
           Rows* rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, out, append, no_flush);
    // Sub alone: adaptive filtering would try every filter on every row of a huge image.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    // Runs of equal bytes are what test images are made of; this finds them fastest.
    png_set_compression_strategy(png, Z_RLE);
    png_set_IHDR(png, info, encoder->width, height, encoder->layout.depth, colour_type(encoder->layout.colour),
                 encoder->layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::array<png_color, 256> colours{};
    std::array<png_byte, 256> alphas{};
    if (encoder->layout.colour == PngColour::Palette) {
        for (std::size_t i = 0; i < encoder->palette.size(); ++i) {
            colours[i] = {encoder->palette[i][0], encoder->palette[i][1], encoder->palette[i][2]};
            alphas[i] = encoder->palette[i][3];
        }
        const int n = static_cast<int>(encoder->palette.size());
        png_set_PLTE(png, info, colours.data(), n);
        png_set_tRNS(png, info, alphas.data(), n, nullptr);
    }
    png_write_info(png, info);
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, rows->at(y));
    png_write_end(png, nullptr);
    return true;
}

std::optional<std::vector<std::uint8_t>> write_png(std::uint32_t height, Encoder* encoder, Rows* rows) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const bool ok = info && write(png, info, &out, height, encoder, rows);
    png_destroy_write_struct(&png, &info);
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> png_bytes(std::uint32_t width, std::uint32_t height, const PngRow& row,
                                                   PngLayout layout) {
    Encoder encoder{width, layout, {}};
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * 4);
    // A palette must be known before the first row, and an interlaced image is written
    // pass by pass: those keep their encoded rows; the others are made as they are written.
    std::vector<std::vector<std::uint8_t>> kept;
    const bool keep = layout.interlaced || layout.colour == PngColour::Palette;
    for (std::uint32_t y = 0; keep && y < height; ++y) {
        row(y, rgba.data());
        kept.emplace_back();
        if (!encoder.encode(rgba.data(), kept.back())) return std::nullopt;
    }
    Rows rows{&row, &encoder, keep ? &kept : nullptr, rgba, {}};
    return write_png(height, &encoder, &rows);
}

std::optional<std::vector<std::uint8_t>> png_solid(std::uint32_t width, std::uint32_t height,
                                                   std::array<std::uint8_t, 4> rgba, PngLayout layout) {
    Encoder encoder{width, layout, {}};
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4);
    for (std::uint32_t x = 0; x < width; ++x) std::copy(rgba.begin(), rgba.end(), row.begin() + x * 4);
    Rows rows{nullptr, &encoder, nullptr, {}, {}};
    encoder.encode(row.data(), rows.encoded);
    return write_png(height, &encoder, &rows);
}

long PngInMemory::read(void* self, std::uint8_t* out, std::size_t n) {
    auto* m = static_cast<PngInMemory*>(self);
    n = std::min(n, m->bytes_->size() - m->at_);
    if (n > 0) std::memcpy(out, m->bytes_->data() + m->at_, n);  // an empty vector's data() may be null
    m->at_ += n;
    return static_cast<long>(n);
}

}  // namespace mirovane::test
