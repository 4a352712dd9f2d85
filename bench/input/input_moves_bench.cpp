// Pointer moves as the input worker makes them, through the X11 backend against a private
// Xvfb (read the cursor and the screen, clamp, place), through the wlroots backend against a
// private headless sway (one relative motion, confirmed by a round trip) and through the
// portal on a private headless KDE (one D-Bus call the portal answers). Prints
// moves per second and the per-move latency of each, and for comparison how fast text
// (also characters off the layout) and single keys go; asserts nothing.
#include <algorithm>
#include <string>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "input/input_executor.h"
#include "platform/input_injector.h"
#include "platform/linux/input_portal.h"
#include "support/headless_sway.h"
#include "support/wayland_desktop.h"
#include "support/xvfb.h"

using namespace mirovane;
using Clock = std::chrono::steady_clock;

namespace {

// Back and forth, so the pointer never sits at an edge where the desktop clamps.
bool measure_moves(const char* backend, InputExecutor& exec, int moves = 20000) {
    if (exec.move_cursor_by(1, 1)) {
        std::fprintf(stderr, "%s: the first move failed\n", backend);
        return false;
    }
    const int kMoves = moves;
    std::vector<double> micros;
    micros.reserve(kMoves);
    const auto start = Clock::now();
    for (int i = 0; i < kMoves; ++i) {
        const auto t0 = Clock::now();
        auto failed = exec.move_cursor_by(i % 2 ? -7 : 7, i % 2 ? -3 : 3);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (failed) {
            std::fprintf(stderr, "%s: move %d failed\n", backend, i);
            return false;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(micros.begin(), micros.end());
    auto pct = [&](double p) { return micros[static_cast<std::size_t>(p * (micros.size() - 1))]; };
    std::printf("input moves, %s: %d moves, %.0f moves/s; per move p50 %.1f us, p90 %.1f us, p99 %.1f us\n", backend,
                kMoves, kMoves / seconds, pct(0.5), pct(0.9), pct(0.99));
    return true;
}

// Seven characters, three of them off a US layout; then single keys alternating on and off it.
bool measure_typing(const char* backend, InputExecutor& exec) {
    constexpr int kTexts = 500;
    auto typing = Clock::now();
    for (int i = 0; i < kTexts; ++i) {
        if (exec.run(input::Text{"Hi \u00e9\u20ac\U0001F600"})) return false;
    }
    double typing_s = std::chrono::duration<double>(Clock::now() - typing).count();
    constexpr int kKeys = 2000;
    auto keys = Clock::now();
    for (int i = 0; i < kKeys; ++i) {
        if (exec.run(input::Key{InputKey::unicode(i % 2 ? U'a' : U'\u00e9')})) return false;
    }
    double keys_s = std::chrono::duration<double>(Clock::now() - keys).count();
    // 66 characters off the layout, more than a backend keeps keys for at once.
    const std::string alphabet = "абвгдеёжзийклмнопрстуфхцчшщъыьэюяАБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ";
    constexpr int kAlphabets = 50;
    auto cyrillic = Clock::now();
    for (int i = 0; i < kAlphabets; ++i) {
        if (exec.run(input::Text{alphabet})) return false;
    }
    double cyrillic_s = std::chrono::duration<double>(Clock::now() - cyrillic).count();
    std::printf("typing, %s: %.0f characters/s in texts of 7; %.0f single keys/s; %.0f characters/s in texts of 66 "
                "off the layout\n",
                backend, kTexts * 7 / typing_s, kKeys / keys_s, kAlphabets * 66 / cyrillic_s);
    return true;
}

void sleep_for(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

}  // namespace

int main() {
    int failures = 0;
    if (auto xvfb = test::Xvfb::start(1920, 1080)) {
        auto injector = make_x11_input_injector(xvfb->display().c_str());
        InputExecutor exec(*injector, sleep_for);
        failures += !measure_moves("X11 (Xvfb)", exec) || !measure_typing("X11 (Xvfb)", exec);
    } else {
        std::fprintf(stderr, "Xvfb did not start\n");
        ++failures;
    }
    if (auto sway = test::HeadlessSway::start()) {
        auto injector = make_wlr_input_injector(sway->display().c_str());
        InputExecutor exec(*injector, sleep_for);
        failures += !measure_moves("wlroots (headless sway)", exec) || !measure_typing("wlroots (headless sway)", exec);
    } else {
        std::fprintf(stderr, "sway did not start\n");
        ++failures;
    }
    // The portal on KDE, which asks no consent of a program outside a sandbox; each move is
    // one D-Bus call answered by the portal, so fewer of them.
    std::string why;
    if (auto kde = test::WaylandDesktop::start(test::WaylandDesktop::Kind::Kde, why)) {
        PortalInputOptions options;
        options.portal.bus_address = kde->bus_address();
        auto injector = make_portal_input_injector(std::move(options));
        InputExecutor exec(*injector, sleep_for);
        failures += !measure_moves("portal (headless KDE)", exec, 2000);
    } else {
        std::fprintf(stderr, "the KDE desktop did not start: %s\n", why.c_str());
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
