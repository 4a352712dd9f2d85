// Pointer moves through the X11 backend against a private Xvfb, as the input worker makes
// them: read the cursor and the screen, clamp, place. Prints moves per second and the
// per-move latency, and for comparison how fast text (also characters off the layout)
// and single keys go; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "input/input_executor.h"
#include "platform/input_injector.h"
#include "support/xvfb.h"

using namespace mirovane;
using Clock = std::chrono::steady_clock;

int main() {
    auto xvfb = test::Xvfb::start(1920, 1080);
    if (!xvfb) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    auto injector = make_x11_input_injector(xvfb->display().c_str());
    InputExecutor exec(*injector, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
    if (exec.move_cursor_by(1, 1)) {
        std::fprintf(stderr, "the first move failed\n");
        return 1;
    }

    constexpr int kMoves = 20000;
    std::vector<double> micros;
    micros.reserve(kMoves);
    const auto start = Clock::now();
    for (int i = 0; i < kMoves; ++i) {
        const auto t0 = Clock::now();
        // Back and forth, so the pointer never sits at an edge where the server clamps.
        auto failed = exec.move_cursor_by(i % 2 ? -7 : 7, i % 2 ? -3 : 3);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (failed) {
            std::fprintf(stderr, "move %d failed\n", i);
            return 1;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(micros.begin(), micros.end());
    auto pct = [&](double p) { return micros[static_cast<std::size_t>(p * (micros.size() - 1))]; };
    std::printf("input moves against Xvfb: %d moves, %.0f moves/s; per move p50 %.1f us, p90 %.1f us, p99 %.1f us\n",
                kMoves, kMoves / seconds, pct(0.5), pct(0.9), pct(0.99));

    // Seven characters, three of them through borrowed keycodes (bound once, then reused).
    constexpr int kTexts = 500;
    auto typing = Clock::now();
    for (int i = 0; i < kTexts; ++i) {
        if (exec.run(input::Text{"Hi \u00e9\u20ac\U0001F600"})) return 1;
    }
    double typing_s = std::chrono::duration<double>(Clock::now() - typing).count();
    constexpr int kKeys = 2000;
    auto keys = Clock::now();
    for (int i = 0; i < kKeys; ++i) {
        if (exec.run(input::Key{InputKey::unicode(i % 2 ? U'a' : U'\u00e9')})) return 1;
    }
    double keys_s = std::chrono::duration<double>(Clock::now() - keys).count();
    std::printf("typing against Xvfb: %.0f characters/s in texts of 7; %.0f single keys/s\n", kTexts * 7 / typing_s,
                kKeys / keys_s);
    return 0;
}
