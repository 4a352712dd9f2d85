// What drawing one icon file takes within the decode budget, format by format: the
// processor time and the peak memory beyond what the process held before (each file read
// in a child process of its own), for images at the budget's edge and far past it. The
// ones past it are refused from their header and should cost next to nothing. Prints
// figures; asserts nothing.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/proc_status.h"
#include "platform/linux/icons/icon_file.h"
#include "support/jpeg_writer.h"
#include "support/png_writer.h"

using namespace mirovane;
namespace fs = std::filesystem;

namespace {

using bench::status_kib;

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void run(const char* name, const fs::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::fflush(stdout);
    if (::fork() == 0) {
        // The image loaders and their modules are set up first: what follows is the file's.
        GdkPixbufLoader* warm = gdk_pixbuf_loader_new();
        gdk_pixbuf_loader_close(warm, nullptr);
        g_object_unref(warm);
        const long before = status_kib("VmRSS:");
        const double cpu = cpu_seconds();
        IconFile icon = load_icon_file(file.c_str(), 64, imaging::DecodeBudget::with_cpu(std::chrono::seconds(5)));
        std::printf("%-36s %7zu KiB: %-9s in %5.2f s of processor time, peak memory +%ld KiB\n", name,
                    bytes.size() / 1024, icon.pixbuf ? "drawn" : icon.out_of_time ? "too slow" : "refused",
                    cpu_seconds() - cpu, status_kib("VmHWM:") - before);
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    ::wait(&status);
    fs::remove(file);
}

std::vector<std::uint8_t> svg(int elements) {
    std::string text = "<svg xmlns='http://www.w3.org/2000/svg' width='64' height='64'>";
    for (int i = 0; i < elements; ++i) text += "<rect width='1' height='1'/>";
    text += "</svg>";
    return {text.begin(), text.end()};
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("mirovane_icon_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    using test::PngColour;
    run("PNG RGBA 8192 (the most pixels)", dir / "a.png", *test::png_solid(8192, 8192, {255, 0, 0, 255}));
    run("PNG 1-bit 8192", dir / "b.png", *test::png_solid(8192, 8192, {255, 255, 255, 255}, {PngColour::Gray, 1}));
    run("PNG 1-bit 65536 (past it)", dir / "c.png",
        *test::png_solid(65536, 65536, {255, 255, 255, 255}, {PngColour::Gray, 1}));
    run("JPEG 4:2:0 8192, sequential", dir / "d.jpg", test::jpeg_solid(8192, 8192, {200, 40, 90}));
    run("JPEG 4:2:0 3000, progressive", dir / "e.jpg",
        test::jpeg_solid(3000, 3000, {200, 40, 90}, {.progressive = true}));
    run("JPEG gray 16000, progressive (past)", dir / "f.jpg",
        test::jpeg_solid(16000, 16000, {0, 0, 0}, {.progressive = true, .gray = true}));
    run("SVG of 7,000 elements", dir / "g.svg", svg(7000));
    run("SVG of 10,000 elements (past)", dir / "i.svg", svg(10000));
    run("SVG of 100,000 elements (past)", dir / "h.svg", svg(100000));
    fs::remove_all(dir);
}
