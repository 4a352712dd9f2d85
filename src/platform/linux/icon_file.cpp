#include "platform/linux/icon_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <string_view>
#include <utility>

#include "apps/png_reduce.h"
#include "platform/linux/glib_ptr.h"
#include "core/unique_fd.h"

namespace mirovane {

namespace {

// Icons are small files; a larger one is not read at all.
constexpr off_t kMostBytes = 16 << 20;
// Formats whose decoders cannot decode at a reduced size are refused beyond these.
constexpr off_t kMostBytesUnscaled = 1 << 20;
constexpr std::int64_t kMostPixelsUnscaled = 512 * 512;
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
ssize_t read_some(int fd, std::uint8_t* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, out + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

bool read_exactly(void* context, std::uint8_t* out, std::size_t n) {
    return read_some(*static_cast<int*>(context), out, n) == static_cast<ssize_t>(n);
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

GdkPixbuf* load_png(int fd, int size) {
    int source_fd = fd;
    // Averaged to at most twice the size, then scaled smoothly to it.
    auto reduced = apps::read_png_reduced({read_exactly, &source_fd}, size * 2);
    if (!reduced) return nullptr;
    GBytesPtr bytes(g_bytes_new(reduced->rgba.data(), reduced->rgba.size()));
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, reduced->width,
                                                  reduced->height, reduced->width * 4);
    return fit(pixbuf, size);
}

// JPEG decodes at up to an eighth of its size and SVG draws at the size asked; the others
// decode whole and are scaled afterwards.
bool decodes_reduced(GdkPixbufLoader* loader) {
    GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
    gchar* name = format ? gdk_pixbuf_format_get_name(format) : nullptr;
    const std::string_view n = name ? name : "";
    const bool reduced = n == "jpeg" || n == "svg";
    g_free(name);
    return reduced;
}

struct Sizing {
    int size;
    bool refused = false;
};

// Called once the decoder knows the image's size, before any pixel is decoded.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto* sizing = static_cast<Sizing*>(data);
    if (width < 1 || height < 1 ||
        (!decodes_reduced(loader) && static_cast<std::int64_t>(width) * height > kMostPixelsUnscaled)) {
        // Size 0 tells the decoder to stop before it allocates anything.
        sizing->refused = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
        return;
    }
    const auto [w, h] = fitted(width, height, sizing->size);
    gdk_pixbuf_loader_set_size(loader, w, h);
}

GdkPixbuf* load_other(int fd, off_t file_size, int size) {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    Sizing sizing{size};
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &sizing);
    std::array<std::uint8_t, kChunk> chunk;
    bool ok = true;
    bool first = true;
    while (ok && !sizing.refused) {
        const ssize_t got = read_some(fd, chunk.data(), chunk.size());
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        ok = gdk_pixbuf_loader_write(loader.get(), chunk.data(), static_cast<gsize>(got), nullptr);
        if (ok && first) {
            first = false;
            // Decoders that cannot reduce keep everything until the end: only small files.
            ok = decodes_reduced(loader.get()) || file_size <= kMostBytesUnscaled;
        }
    }
    const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (!ok || !closed || sizing.refused) return nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf) return nullptr;
    return fit(GDK_PIXBUF(g_object_ref(pixbuf)), size);
}

}  // namespace

GdkPixbuf* load_icon_file(const char* path, int size) {
    if (!path || size < 1) return nullptr;
    off_t file_size = 0;
    UniqueFd fd(open_regular(path, &file_size));
    if (fd.get() < 0) return nullptr;
    std::array<std::uint8_t, 8> signature{};
    if (::pread(fd.get(), signature.data(), signature.size(), 0) != static_cast<ssize_t>(signature.size()))
        return load_other(fd.get(), file_size, size);
    constexpr std::array<std::uint8_t, 8> kPng{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (signature == kPng) return load_png(fd.get(), size);
    return load_other(fd.get(), file_size, size);
}

}  // namespace mirovane
