// Reading huge PNG icons down to icon size: the time per image and the memory the reading
// takes beyond the compressed bytes (measured in a child process of its own), for a solid
// 8192 × 8192 image (the most the budget takes: 256 MB decoded, about 270 KB of PNG), a
// 1-bit one as large, and noisy 4000 × 4000 ones, interlaced and not. Prints figures;
// asserts nothing.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imaging/png_reduce.h"
#include "bench/support/proc_status.h"
#include "support/png_writer.h"

using namespace mirovane;
using Clock = std::chrono::steady_clock;

namespace {

using bench::status_kib;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void run(const char* name, std::uint32_t side, const test::PngRow& row, test::PngLayout layout) {
    const auto made_at = Clock::now();
    auto png = test::png_bytes(side, side, row, layout);
    if (!png) {
        std::printf("%-28s could not be written\n", name);
        return;
    }
    const double made = seconds_since(made_at);
    std::fflush(stdout);
    // The child's peak starts at what it holds when it starts.
    if (::fork() == 0) {
        const long before = status_kib("VmRSS:");
        const auto start = Clock::now();
        test::PngInMemory memory(*png);
        auto reduced = imaging::read_png_reduced(memory.source(), 128);
        const double took = seconds_since(start);
        const auto* image = std::get_if<imaging::ReducedImage>(&reduced);
        std::printf("%-30s %6zu KiB of PNG (written in %5.2f s): read down to %dx%d in %5.2f s, peak memory +%ld KiB\n",
                    name, png->size() / 1024, made, image ? image->width : 0, image ? image->height : 0, took,
                    status_kib("VmHWM:") - before);
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    ::wait(&status);
}

}  // namespace

int main() {
    const std::uint32_t huge = 8192;
    auto solid = [&](std::uint32_t, std::uint8_t* rgba) {
        for (std::uint32_t x = 0; x < huge; ++x) std::memcpy(rgba + x * 4, "\xff\x00\x00\xff", 4);
    };
    run("solid 8192, RGBA", huge, solid, {});
    run("solid 8192, 1 bit", huge, solid, {test::PngColour::Gray, 1});
    std::uint32_t seed = 1;
    auto noise = [&](std::uint32_t, std::uint8_t* rgba) {
        for (std::uint32_t i = 0; i < 4000 * 4; ++i)
            rgba[i] = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
    };
    run("noise 4000, RGBA", 4000, noise, {});
    run("noise 4000, RGBA interlaced", 4000, noise, {test::PngColour::Rgba, 8, true});
}
