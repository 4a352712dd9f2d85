#include "imaging/jpeg_reduce.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <array>
#include <csetjmp>
#include <memory>
#include <optional>
#include <vector>

namespace mirovane::imaging {

namespace {

constexpr std::size_t kChunk = 16 * 1024;

struct Reader {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    jpeg_source_mgr source_manager{};
    std::jmp_buf jump{};
    ImageSource source{};
    const DecodeBudget* budget = nullptr;
    DecodeFailure failure = DecodeFailure::Unreadable;
    std::array<JOCTET, kChunk> buffer{};
};

Reader& reader_of(j_common_ptr cinfo) { return *static_cast<Reader*>(cinfo->client_data); }

// libjpeg reports failures by ending the call; here that is a longjmp back to the frame
// that started it, which holds nothing with a destructor.
[[noreturn]] void fail(j_common_ptr cinfo, DecodeFailure why) {
    Reader& reader = reader_of(cinfo);
    reader.failure = why;
    std::longjmp(reader.jump, 1);
}

[[noreturn]] void on_error(j_common_ptr cinfo) {
    // The memory limit given to libjpeg is a second guard behind the budget's estimate.
    fail(cinfo, cinfo->err->msg_code == JERR_NO_BACKING_STORE ? DecodeFailure::OverBudget : DecodeFailure::Unreadable);
}
// A broken icon file is not worth a line on standard error.
void ignore_message(j_common_ptr, int) {}

// Called for every row of blocks read and every row written: the time and the scans.
void on_progress(j_common_ptr cinfo) {
    const Reader& reader = reader_of(cinfo);
    if (reader.budget->out_of_time()) fail(cinfo, DecodeFailure::OutOfTime);
    if (reader.cinfo.input_scan_number > kMostJpegScans) fail(cinfo, DecodeFailure::OverBudget);
}

void init_source(j_decompress_ptr) {}
void term_source(j_decompress_ptr) {}

boolean fill_input(j_decompress_ptr cinfo) {
    Reader& reader = reader_of(reinterpret_cast<j_common_ptr>(cinfo));
    if (reader.budget->out_of_time()) fail(reinterpret_cast<j_common_ptr>(cinfo), DecodeFailure::OutOfTime);
    const long got = reader.source.read(reader.source.context, reader.buffer.data(), reader.buffer.size());
    if (got < 0) fail(reinterpret_cast<j_common_ptr>(cinfo), DecodeFailure::Unreadable);
    std::size_t n = static_cast<std::size_t>(got);
    if (n == 0) {
        // The end came early: an end-of-image marker lets libjpeg finish with what it has,
        // as it does for files.
        reader.buffer[0] = 0xFF;
        reader.buffer[1] = JPEG_EOI;
        n = 2;
    }
    cinfo->src->next_input_byte = reader.buffer.data();
    cinfo->src->bytes_in_buffer = n;
    return TRUE;
}

void skip_input(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    auto n = static_cast<std::size_t>(count);
    while (n > cinfo->src->bytes_in_buffer) {
        n -= cinfo->src->bytes_in_buffer;
        fill_input(cinfo);
    }
    cinfo->src->next_input_byte += n;
    cinfo->src->bytes_in_buffer -= n;
}

struct Plan {
    bool cmyk = false;
    std::uint64_t memory = 0;  // what libjpeg holds at once, and our row
};

std::uint64_t round_up(std::uint64_t n, std::uint64_t m) { return (n + m - 1) / m * m; }

bool create(Reader* r) {
    if (setjmp(r->jump)) return false;
    jpeg_create_decompress(&r->cinfo);
    return true;
}

// Reads the header up to the first scan and picks the output; no pixel is decoded yet.
bool read_header(Reader* r, int most, Plan* plan) {
    if (setjmp(r->jump)) return false;
    jpeg_read_header(&r->cinfo, TRUE);
    jpeg_decompress_struct& c = r->cinfo;
    const std::uint32_t longer = c.image_width > c.image_height ? c.image_width : c.image_height;
    c.scale_num = 1;
    c.scale_denom = 1;
    for (unsigned d : {8u, 4u, 2u}) {
        if ((longer + d - 1) / d >= static_cast<std::uint32_t>(most)) {
            c.scale_denom = d;
            break;
        }
    }
    switch (c.jpeg_color_space) {
        case JCS_GRAYSCALE:
        case JCS_YCbCr:
        case JCS_RGB: c.out_color_space = JCS_EXT_RGBA; break;
        case JCS_CMYK:
        case JCS_YCCK:
            c.out_color_space = JCS_CMYK;
            plan->cmyk = true;
            break;
        default: return false;
    }
    jpeg_calc_output_dimensions(&c);
    // Coefficients: a whole image of them when several scans build it up, else one row of
    // blocks. Then the output rows of the upsampler and ours.
    const bool whole = jpeg_has_multiple_scans(&c);
    for (int i = 0; i < c.num_components; ++i) {
        const jpeg_component_info& comp = c.comp_info[i];
        const std::uint64_t rows = whole ? round_up(comp.height_in_blocks, comp.v_samp_factor) : comp.v_samp_factor;
        plan->memory += round_up(comp.width_in_blocks, comp.h_samp_factor) * rows * sizeof(JBLOCK);
    }
    const std::uint64_t output_rows = 2 * static_cast<std::uint64_t>(c.max_v_samp_factor) * DCTSIZE + 1;
    plan->memory += std::uint64_t{c.output_width} * 4 * output_rows;
    return true;
}

bool read_rows(Reader* r, BoxAverage* boxes, bool cmyk, JSAMPLE* row) {
    if (setjmp(r->jump)) return false;
    jpeg_decompress_struct& c = r->cinfo;
    jpeg_start_decompress(&c);
    while (c.output_scanline < c.output_height) {
        const JDIMENSION y = c.output_scanline;
        JSAMPROW rows[1] = {row};
        if (jpeg_read_scanlines(&c, rows, 1) != 1) return false;
        if (cmyk) {
            // Inverted CMYK: each channel is already 255 − ink.
            for (JDIMENSION x = 0; x < c.output_width; ++x) {
                JSAMPLE* p = row + std::size_t{x} * 4;
                const unsigned k = p[3];
                for (int i = 0; i < 3; ++i) p[i] = static_cast<JSAMPLE>(p[i] * k / 255);
                p[3] = 255;
            }
        }
        boxes->add_row(y, 0, 1, c.output_width, row);
    }
    return true;
}

}  // namespace

Reduced read_jpeg_reduced(ImageSource source, int most, const DecodeBudget& budget) {
    if (most < 1) return DecodeFailure::Unreadable;
    auto reader = std::make_unique<Reader>();
    Reader* r = reader.get();
    r->source = source;
    r->budget = &budget;
    r->cinfo.err = jpeg_std_error(&r->errors);
    r->errors.error_exit = on_error;
    r->errors.emit_message = ignore_message;
    if (!create(r)) return DecodeFailure::Unreadable;
    struct Destroy {
        jpeg_decompress_struct* cinfo;
        ~Destroy() { jpeg_destroy_decompress(cinfo); }
    } destroy{&r->cinfo};
    r->cinfo.client_data = r;
    r->cinfo.mem->max_memory_to_use = static_cast<long>(budget.bytes);
    r->progress.progress_monitor = on_progress;
    r->cinfo.progress = &r->progress;
    r->source_manager.init_source = init_source;
    r->source_manager.fill_input_buffer = fill_input;
    r->source_manager.skip_input_data = skip_input;
    r->source_manager.resync_to_restart = jpeg_resync_to_restart;
    r->source_manager.term_source = term_source;
    r->cinfo.src = &r->source_manager;

    Plan plan;
    if (!read_header(r, most, &plan)) return r->failure;
    const jpeg_decompress_struct& c = r->cinfo;
    if (std::uint64_t{c.image_width} * c.image_height > budget.pixels ||
        plan.memory + BoxAverage::memory(c.output_width, c.output_height, most) > budget.bytes)
        return DecodeFailure::OverBudget;
    BoxAverage boxes(c.output_width, c.output_height, most);
    std::vector<JSAMPLE> row(std::size_t{c.output_width} * 4);
    if (!read_rows(r, &boxes, plan.cmyk, row.data())) return r->failure;
    ReducedImage image = boxes.result();
    image.factor *= static_cast<int>(c.scale_denom);
    return image;
}

}  // namespace mirovane::imaging
