#include "platform/linux/icons/icon_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "imaging/jpeg_reduce.h"
#include "imaging/png_reduce.h"
#include "core/unique_fd.h"

namespace mirovane {

namespace {

// Icons are small files; a larger one is not read at all.
constexpr off_t kMostBytes = 16 << 20;
// Formats whose decoders cannot decode at a reduced size are refused beyond these.
constexpr off_t kMostBytesUnscaled = 1 << 20;
constexpr std::int64_t kMostPixelsUnscaled = 512 * 512;
// What the SVG renderer holds for a document, measured with librsvg 2.54 (bench_icon_file):
// about 1.4 KiB per element, 0.8 KiB more per attribute, and a few bytes per byte of text.
constexpr std::uint64_t kSvgBytesPerElement = 2048;
constexpr std::uint64_t kSvgBytesPerAttribute = 1024;
constexpr std::uint64_t kSvgBytesPerByte = 8;
// The image loaders choose a format from this much of the start.
constexpr std::size_t kSniff = 4096;
constexpr std::size_t kChunk = 64 * 1024;

// A regular file of at most kMostBytes, or -1. The type is looked at before opening (opening
// some devices does something) and again on what was opened (the path may have changed).
int open_regular(const char* path, off_t* size) {
    struct stat st {};
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMostBytes) {
        ::close(fd);
        return -1;
    }
    *size = st.st_size;
    return fd;
}

// Reads up to n bytes; fewer only at the end of the file. -1 on an error.
long read_some(void* context, std::uint8_t* out, std::size_t n) {
    const int fd = *static_cast<int*>(context);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, out + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<long>(got);
}

// The size GTK gives a forced-size icon: the longer side at `size`, the aspect kept.
std::pair<int, int> fitted(int width, int height, int size) {
    const double scale = static_cast<double>(size) / std::max(width, height);
    return {std::max(1, static_cast<int>(std::lround(width * scale))),
            std::max(1, static_cast<int>(std::lround(height * scale)))};
}

GdkPixbuf* fit(GdkPixbuf* pixbuf, int size) {
    if (!pixbuf) return nullptr;
    const auto [w, h] = fitted(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), size);
    if (w == gdk_pixbuf_get_width(pixbuf) && h == gdk_pixbuf_get_height(pixbuf)) return pixbuf;
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, w, h, GDK_INTERP_BILINEAR);
    g_object_unref(pixbuf);
    return scaled;
}

IconFile none() { return {}; }
IconFile late() { return {nullptr, true}; }

// A PNG or JPEG read down to at most twice the size, then scaled smoothly to it.
template <class Read>
IconFile load_reduced(Read read, int fd, int size, const imaging::DecodeBudget& budget) {
    int source_fd = fd;
    imaging::Reduced reduced = read(imaging::ImageSource{read_some, &source_fd}, size * 2, budget);
    if (const auto* failure = std::get_if<imaging::DecodeFailure>(&reduced))
        return *failure == imaging::DecodeFailure::OutOfTime ? late() : none();
    const auto& image = std::get<imaging::ReducedImage>(reduced);
    GBytesPtr bytes(g_bytes_new(image.rgba.data(), image.rgba.size()));
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                                  image.width * 4);
    return {GObjectPtr<GdkPixbuf>(fit(pixbuf, size)), false};
}

std::string format_name(GdkPixbufLoader* loader) {
    GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
    gchar* name = format ? gdk_pixbuf_format_get_name(format) : nullptr;
    std::string n = name ? name : "";
    g_free(name);
    return n;
}

// What the renderer would hold for this SVG text; past any budget when it defines entities,
// which can multiply what it holds.
std::uint64_t svg_memory(std::string_view text) {
    if (text.find("<!ENTITY") != std::string_view::npos) return UINT64_MAX;
    std::uint64_t elements = 0, attributes = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '=') {
            ++attributes;  // or a '=' in text: counted all the same
        } else if (text[at] == '<' && at + 1 < text.size()) {
            const char next = text[at + 1];
            if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || next == '_' || next == ':') ++elements;
        }
    }
    return elements * kSvgBytesPerElement + attributes * kSvgBytesPerAttribute + text.size() * kSvgBytesPerByte;
}

struct Sizing {
    int size;
    bool refused = false;
};

// Called once the decoder knows the image's size, before any pixel is decoded.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto* sizing = static_cast<Sizing*>(data);
    if (width < 1 || height < 1 ||
        (format_name(loader) != "svg" && static_cast<std::int64_t>(width) * height > kMostPixelsUnscaled)) {
        // Size 0 tells the decoder to stop before it allocates anything.
        sizing->refused = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
        return;
    }
    const auto [w, h] = fitted(width, height, sizing->size);
    gdk_pixbuf_loader_set_size(loader, w, h);
}

// Any other format through the image loaders, which choose it from the first bytes; what
// it may cost is known from those before the rest is handed over.
IconFile load_other(int fd, off_t file_size, int size, const imaging::DecodeBudget& budget) {
    // An SVG's text is bounded by what the renderer would hold for it; the rest by 1 MiB.
    if (file_size > std::max<off_t>(kMostBytesUnscaled, static_cast<off_t>(budget.bytes / kSvgBytesPerByte)))
        return none();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file_size));
    int source_fd = fd;
    std::size_t have = 0;
    bool out_of_time = false;
    // Reads up to `end`, the time looked at before each chunk.
    auto read_to = [&](std::size_t end) {
        while (have < end) {
            if ((out_of_time = budget.out_of_time())) return false;
            const std::size_t want = std::min(kChunk, end - have);
            if (read_some(&source_fd, bytes.data() + have, want) != static_cast<long>(want)) return false;
            have += want;
        }
        return true;
    };
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    Sizing sizing{size};
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &sizing);
    bool ok = read_to(std::min(kSniff, bytes.size())) &&
              gdk_pixbuf_loader_write(loader.get(), bytes.data(), have, nullptr);
    const std::size_t written = have;
    const std::string format = format_name(loader.get());
    if (ok && format == "svg") {
        ok = read_to(bytes.size()) &&
             svg_memory({reinterpret_cast<const char*>(bytes.data()), bytes.size()}) <= budget.bytes;
    } else if (ok) {
        // PNG and JPEG come only through the readers above; the rest decode whole.
        ok = format != "png" && format != "jpeg" && file_size <= kMostBytesUnscaled && read_to(bytes.size());
    }
    ok = ok && (written == have ||
                gdk_pixbuf_loader_write(loader.get(), bytes.data() + written, have - written, nullptr));
    if (ok && (out_of_time = budget.out_of_time())) ok = false;
    // Closing decodes what was handed over: on a refusal, at most the first few KiB.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (out_of_time) return late();
    if (!ok || !closed || sizing.refused) return none();
    if (format_name(loader.get()) == "png" || format_name(loader.get()) == "jpeg") return none();
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf) return none();
    return {GObjectPtr<GdkPixbuf>(fit(GDK_PIXBUF(g_object_ref(pixbuf)), size)), false};
}

}  // namespace

IconFile load_icon_file(const char* path, int size, const imaging::DecodeBudget& budget) {
    if (!path || size < 1) return none();
    off_t file_size = 0;
    UniqueFd fd(open_regular(path, &file_size));
    if (fd.get() < 0) return none();
    std::array<std::uint8_t, 8> signature{};
    const ssize_t got = ::pread(fd.get(), signature.data(), signature.size(), 0);
    constexpr std::array<std::uint8_t, 8> kPng{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (got == static_cast<ssize_t>(signature.size()) && signature == kPng)
        return load_reduced(imaging::read_png_reduced, fd.get(), size, budget);
    if (got >= 2 && signature[0] == 0xFF && signature[1] == 0xD8)
        return load_reduced(imaging::read_jpeg_reduced, fd.get(), size, budget);
    return load_other(fd.get(), file_size, size, budget);
}

}  // namespace mirovane
