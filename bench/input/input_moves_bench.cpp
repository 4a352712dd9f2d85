// Pointer moves as the input worker makes them, through the X11 backend against a private
// Xvfb (read the cursor and the screen, clamp, place), through the wlroots backend against a
// private headless sway (one relative motion, confirmed by a round trip) and through the
// portal on a private headless KDE (one D-Bus call the portal answers). Prints
// moves per second and the per-move latency of each, and the cost per character of text on
// the layout and off it, and how fast single keys go; asserts nothing.
#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <cstdio>
#include <thread>
#include <vector>

#include "input/input_executor.h"
#include "platform/input_injector.h"
#include "platform/linux/portal/input_portal.h"
#include "platform/linux/wlr/input_wlr.h"
#include "platform/linux/x11/input_x11.h"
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

// Microseconds per character of `text`, typed `times` times, each time on its own as a phone
// sends texts (the wlroots backend paces texts in quick succession; the pause between them
// is not counted); negative on failure.
double per_char_us(InputExecutor& exec, const std::string& text, int times) {
    std::size_t chars = 0;
    for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
    double us = 0;
    for (int i = 0; i < times; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto start = Clock::now();
        if (exec.run(input::Text{text})) return -1;
        us += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    }
    return us / static_cast<double>(chars * times);
}

// Plain text on a US layout, short and long; texts with characters off it (a few, a Cyrillic sentence, the
// Cyrillic alphabet, and 700 different CJK characters, which need the keymap's other groups
// and levels); single keys alternating on and off the layout.
bool measure_typing(const char* backend, InputExecutor& exec) {
    const std::string plain = "The quick brown fox jumps over the lazy dog, 0123456789 times!";
    const std::string mixed = "Hi \u00e9\u20ac\U0001F600";
    const std::string sentence = "Съешь же ещё этих мягких французских булок, да выпей чаю";
    const std::string alphabet = "абвгдеёжзийклмнопрстуфхцчшщъыьэюяАБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ";
    std::string cjk;
    for (char32_t c = 0x4E00; c < 0x4E00 + 700; ++c) {
        cjk += static_cast<char>(0xE0 | (c >> 12));
        cjk += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        cjk += static_cast<char>(0x80 | (c & 0x3F));
    }
    struct Row {
        const char* name;
        const std::string& text;
        int times;
    };
    std::string long_plain;
    for (int i = 0; i < 32; ++i) long_plain += "The quick brown fox jumps over the lazy dog 0123456789. ";
    const Row rows[] = {
        {"on the layout (62 characters)", plain, 20},
        {"on the layout (1,792 characters)", long_plain, 2},
        {"7 characters, 3 off the layout", mixed, 20},
        {"Cyrillic sentence (55, 23 different off the layout)", sentence, 20},
        {"Cyrillic alphabet (66 off the layout)", alphabet, 20},
        {"700 different CJK characters, the first time", cjk, 1},
        {"the same 700 again", cjk, 2},
    };
    for (const Row& r : rows) {
        const double us = per_char_us(exec, r.text, r.times);
        if (us < 0) return false;
        std::printf("typing, %s: %s: %.2f us per character (%.0f characters/s)\n", backend, r.name, us, 1e6 / us);
    }
    constexpr int kKeys = 2000;
    auto keys = Clock::now();
    for (int i = 0; i < kKeys; ++i) {
        if (exec.run(input::Key{InputKey::unicode(i % 2 ? U'a' : U'\u00e9')})) return false;
    }
    double keys_s = std::chrono::duration<double>(Clock::now() - keys).count();
    std::printf("typing, %s: %.0f single keys/s alternating a and \u00e9\n", backend, kKeys / keys_s);
    return true;
}

void sleep_for(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

}  // namespace

// Arguments name the backends to measure (x11, wlr, portal); none: all three.
int main(int argc, char** argv) {
    auto wanted = [&](std::string_view name) {
        if (argc < 2) return true;
        for (int i = 1; i < argc; ++i) {
            if (name == argv[i]) return true;
        }
        return false;
    };
    int failures = 0;
    if (!wanted("x11")) {
    } else if (auto xvfb = test::Xvfb::start(1920, 1080)) {
        auto injector = make_x11_input_injector(xvfb->display().c_str());
        InputExecutor exec(*injector, sleep_for);
        failures += !measure_moves("X11 (Xvfb)", exec) || !measure_typing("X11 (Xvfb)", exec);
    } else {
        std::fprintf(stderr, "Xvfb did not start\n");
        ++failures;
    }
    if (!wanted("wlr")) {
    } else if (auto sway = test::HeadlessSway::start()) {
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
    if (!wanted("portal")) {
    } else if (auto kde = test::WaylandDesktop::start(test::WaylandDesktop::Kind::Kde, why)) {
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
