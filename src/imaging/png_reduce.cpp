#include "imaging/png_reduce.h"

#include <png.h>

#include <csetjmp>
#include <vector>

namespace mirovane::imaging {

namespace {

// Ancillary chunks (colour profiles, text) are never needed; this bounds what they may take.
constexpr png_alloc_size_t kChunkMemory = 1u << 20;

struct Reading {
    ImageSource source;
    const DecodeBudget* budget;
    DecodeFailure failure = DecodeFailure::Unreadable;
};

// A broken icon file is not worth a line on standard error: the draw just gives nothing.
[[noreturn]] void fail_quietly(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void ignore_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png, png_bytep out, png_size_t n) {
    auto* reading = static_cast<Reading*>(png_get_io_ptr(png));
    for (png_size_t got = 0; got < n;) {
        const long r = reading->source.read(reading->source.context, out + got, n - got);
        if (r <= 0) png_error(png, "the file ended early");
        got += static_cast<png_size_t>(r);
    }
}

struct Header {
    png_uint_32 width = 0, height = 0;
    int interlace = 0;
    std::size_t row_bytes = 0;  // of a row as read: 8-bit RGBA
    std::size_t raw_row_bytes = 0;  // of a row as stored
};

// libpng reports failures by longjmp: the frames that call setjmp hold nothing with a
// destructor, and the C++ work happens between libpng calls, never under them.
bool read_header(png_structp png, png_infop info, Reading* reading, Header* header) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, reading, read_bytes);
    png_set_user_limits(png, kLargestSide, kLargestSide);
    png_set_chunk_malloc_max(png, kChunkMemory);
    png_read_info(png, info);
    int depth = 0, colour = 0;
    png_get_IHDR(png, info, &header->width, &header->height, &depth, &colour, &header->interlace, nullptr, nullptr);
    header->raw_row_bytes = png_get_rowbytes(png, info);
    // Everything to 8-bit RGBA.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    header->row_bytes = png_get_rowbytes(png, info);
    return header->row_bytes == static_cast<std::size_t>(header->width) * 4;
}

// What reading takes at once: libpng's row and the row before it, as stored and as
// transformed, our row, the inflate window, and the boxes.
std::uint64_t memory_for(const Header& h, int most) {
    return 2 * (std::uint64_t{h.raw_row_bytes} + 1) + 2 * std::uint64_t{h.row_bytes} + (64u << 10) +
           BoxAverage::memory(h.width, h.height, most);
}

bool read_rows(png_structp png, Reading* reading, BoxAverage* boxes, const Header* h, png_bytep row) {
    if (setjmp(png_jmpbuf(png))) return false;
    // Without libpng's own interlace handling (which needs the whole image) each pass comes
    // as rows of its own; every pixel lands in its box wherever its pass puts it.
    const int passes = h->interlace == PNG_INTERLACE_ADAM7 ? 7 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const png_uint_32 rows = passes == 1 ? h->height : PNG_PASS_ROWS(h->height, pass);
        const png_uint_32 cols = passes == 1 ? h->width : PNG_PASS_COLS(h->width, pass);
        if (rows == 0 || cols == 0) continue;
        const png_uint_32 x = passes == 1 ? 0 : PNG_PASS_START_COL(pass);
        const png_uint_32 step = passes == 1 ? 1 : 1u << PNG_PASS_COL_SHIFT(pass);
        for (png_uint_32 r = 0; r < rows; ++r) {
            if (reading->budget->out_of_time()) {
                reading->failure = DecodeFailure::OutOfTime;
                return false;
            }
            png_read_row(png, row, nullptr);
            boxes->add_row(passes == 1 ? r : PNG_ROW_FROM_PASS_ROW(r, pass), x, step, cols, row);
        }
    }
    return true;
}

}  // namespace

Reduced read_png_reduced(ImageSource source, int most, const DecodeBudget& budget) {
    if (most < 1) return DecodeFailure::Unreadable;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, fail_quietly, ignore_warning);
    if (!png) return DecodeFailure::Unreadable;
    png_infop info = png_create_info_struct(png);
    struct Release {
        png_structp* png;
        png_infop* info;
        ~Release() { png_destroy_read_struct(png, info, nullptr); }
    } release{&png, &info};
    if (!info) return DecodeFailure::Unreadable;

    Reading reading{source, &budget};
    Header header;
    if (!read_header(png, info, &reading, &header) || header.width == 0 || header.height == 0)
        return DecodeFailure::Unreadable;
    if (std::uint64_t{header.width} * header.height > budget.pixels || memory_for(header, most) > budget.bytes)
        return DecodeFailure::OverBudget;
    BoxAverage boxes(header.width, header.height, most);
    std::vector<std::uint8_t> row(header.row_bytes);
    if (!read_rows(png, &reading, &boxes, &header, row.data())) return reading.failure;
    return boxes.result();
}

}  // namespace mirovane::imaging
