#include "apps/png_reduce.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>

namespace mirovane::apps {

namespace {

// Ancillary chunks (colour profiles, text) are never needed; this bounds what they may take.
constexpr png_alloc_size_t kChunkMemory = 1u << 20;

// A broken icon file is not worth a line on standard error: the draw just gives nothing.
[[noreturn]] void fail_quietly(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void ignore_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png, png_bytep out, png_size_t n) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (!source->read(source->context, out, n)) png_error(png, "the file ended early");
}

// Sums of the boxes of one image, alpha-weighted.
struct Boxes {
    std::uint32_t width = 0, height = 0;  // the image's
    std::uint32_t factor = 1;
    int out_width = 0, out_height = 0;
    std::vector<std::uint64_t> sums;  // per box: a, r·a, g·a, b·a, pixel count

    // `count` RGBA pixels of row y, at x, x + step, x + 2·step...; summed box by box.
    void add_row(std::uint32_t y, std::uint32_t x, std::uint32_t step, std::uint32_t count, const std::uint8_t* p) {
        std::uint64_t* line = &sums[static_cast<std::size_t>(y / factor) * out_width * 5];
        std::uint32_t box = x / factor, within = x % factor;
        for (std::uint32_t i = 0; i < count;) {
            const std::uint32_t in_box = std::min(count - i, (factor - within + step - 1) / step);
            std::uint64_t a = 0, r = 0, g = 0, b = 0;
            for (std::uint32_t j = 0; j < in_box; ++j, p += 4) {
                a += p[3];
                r += p[0] * p[3];
                g += p[1] * p[3];
                b += p[2] * p[3];
            }
            std::uint64_t* s = line + static_cast<std::size_t>(box) * 5;
            s[0] += a;
            s[1] += r;
            s[2] += g;
            s[3] += b;
            s[4] += in_box;
            i += in_box;
            within += in_box * step;
            box += within / factor;
            within %= factor;
        }
    }

    std::vector<std::uint8_t> pixels() const {
        std::vector<std::uint8_t> out(static_cast<std::size_t>(out_width) * out_height * 4);
        for (std::size_t i = 0; i < out.size() / 4; ++i) {
            const std::uint64_t* s = &sums[i * 5];
            if (s[4] == 0 || s[0] == 0) continue;  // clear
            for (int c = 0; c < 3; ++c) out[i * 4 + c] = static_cast<std::uint8_t>((s[c + 1] + s[0] / 2) / s[0]);
            out[i * 4 + 3] = static_cast<std::uint8_t>((s[0] + s[4] / 2) / s[4]);
        }
        return out;
    }
};

// libpng reports failures by longjmp: the frames that call setjmp hold nothing with a
// destructor, and the C++ work happens between libpng calls, never under them.
bool read_header(png_structp png, png_infop info, PngSource* source, png_uint_32* width, png_uint_32* height,
                 int* interlace, std::size_t* row_bytes) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, source, read_bytes);
    png_set_user_limits(png, kLargestSide, kLargestSide);
    png_set_chunk_malloc_max(png, kChunkMemory);
    png_read_info(png, info);
    int depth = 0, colour = 0;
    png_get_IHDR(png, info, width, height, &depth, &colour, interlace, nullptr, nullptr);
    // Everything to 8-bit RGBA.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    *row_bytes = png_get_rowbytes(png, info);
    return *row_bytes == static_cast<std::size_t>(*width) * 4;
}

bool read_rows(png_structp png, Boxes* boxes, png_bytep row, int interlace) {
    if (setjmp(png_jmpbuf(png))) return false;
    // Without libpng's own interlace handling (which needs the whole image) each pass comes
    // as rows of its own; every pixel lands in its box wherever its pass puts it.
    const int passes = interlace == PNG_INTERLACE_ADAM7 ? 7 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const png_uint_32 rows = passes == 1 ? boxes->height : PNG_PASS_ROWS(boxes->height, pass);
        const png_uint_32 cols = passes == 1 ? boxes->width : PNG_PASS_COLS(boxes->width, pass);
        if (rows == 0 || cols == 0) continue;
        const png_uint_32 x = passes == 1 ? 0 : PNG_PASS_START_COL(pass);
        const png_uint_32 step = passes == 1 ? 1 : 1u << PNG_PASS_COL_SHIFT(pass);
        for (png_uint_32 r = 0; r < rows; ++r) {
            png_read_row(png, row, nullptr);
            boxes->add_row(passes == 1 ? r : PNG_ROW_FROM_PASS_ROW(r, pass), x, step, cols, row);
        }
    }
    return true;
}

}  // namespace

std::optional<ReducedImage> read_png_reduced(PngSource source, int most) {
    if (most < 1) return std::nullopt;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, fail_quietly, ignore_warning);
    if (!png) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    struct Release {
        png_structp* png;
        png_infop* info;
        ~Release() { png_destroy_read_struct(png, info, nullptr); }
    } release{&png, &info};
    if (!info) return std::nullopt;

    png_uint_32 width = 0, height = 0;
    int interlace = 0;
    std::size_t row_bytes = 0;
    if (!read_header(png, info, &source, &width, &height, &interlace, &row_bytes) || width == 0 || height == 0)
        return std::nullopt;
    Boxes boxes;
    boxes.width = width;
    boxes.height = height;
    const std::uint32_t longer = width > height ? width : height;
    boxes.factor = (longer + static_cast<std::uint32_t>(most) - 1) / static_cast<std::uint32_t>(most);
    boxes.out_width = static_cast<int>((width + boxes.factor - 1) / boxes.factor);
    boxes.out_height = static_cast<int>((height + boxes.factor - 1) / boxes.factor);
    boxes.sums.assign(static_cast<std::size_t>(boxes.out_width) * boxes.out_height * 5, 0);
    std::vector<std::uint8_t> row(row_bytes);
    if (!read_rows(png, &boxes, row.data(), interlace)) return std::nullopt;
    return ReducedImage{boxes.out_width, boxes.out_height, static_cast<int>(boxes.factor), boxes.pixels()};
}

}  // namespace mirovane::apps
