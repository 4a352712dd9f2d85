// The rule that picks the input backend at start, as a table: the session's variables and
// what the desktop offers, the backend, its line, and which probes were asked.
#include <gtest/gtest.h>

#include "platform/linux/input_choice.h"

namespace mirovane {
namespace {

// Each row fixes the two environment values and each probe's answer, and expects a backend, its
// message and the probes asked.
TEST(InputChoice, FollowsTheSessionAndWhatTheDesktopOffers) {
    struct Case {
        const char* name;
        const char* wayland_display;
        const char* session_type;
        bool wlr, portal;
        InputBackend backend;
        const char* line;
        const char* asked;  // probes asked, in order: w = wlroots, p = portal
    };
    const char* x11 = "input goes through the X11 test extension";
    const char* wlr = "input goes through the compositor's virtual pointer and keyboard";
    const char* portal = "input goes through the desktop portal's remote desktop; the desktop may ask to allow it";
    const char* x11_only = "input reaches only X11 windows on this Wayland desktop";
    // By these rows, a non-empty display or the session type "wayland" leads to probing; wlroots
    // is asked first and the portal only when wlroots says no, and with neither the backend stays
    // X11 with a warning line.
    const Case cases[] = {
        {"X11 session", "", "x11", true, true, InputBackend::X11, x11, ""},
        {"no session type, no Wayland display", "", "", true, true, InputBackend::X11, x11, ""},
        {"tty session type", "", "tty", true, true, InputBackend::X11, x11, ""},
        {"sway", "wayland-1", "wayland", true, false, InputBackend::Wlr, wlr, "w"},
        {"wlroots wins over the portal", "wayland-1", "wayland", true, true, InputBackend::Wlr, wlr, "w"},
        {"GNOME or KDE", "wayland-0", "wayland", false, true, InputBackend::Portal, portal, "wp"},
        {"Wayland display alone", "wayland-0", "", false, true, InputBackend::Portal, portal, "wp"},
        {"session type alone", "", "wayland", false, true, InputBackend::Portal, portal, "wp"},
        {"Wayland display in an X11-typed session", "wayland-0", "x11", false, true, InputBackend::Portal, portal, "wp"},
        {"neither offered", "wayland-0", "wayland", false, false, InputBackend::X11, x11_only, "wp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string asked;
        // Each probe appends its letter, then yields the row's flag through the comma operator, so
        // asked records both order and count.
        InputProbes probes{[&] { return asked += 'w', c.wlr; }, [&] { return asked += 'p', c.portal; }};
        EXPECT_EQ(choose_input_backend(c.wayland_display, c.session_type, probes), (InputBackendChoice{c.backend, c.line}));
        // An empty asked means no probe ran, as in the X11 rows.
        EXPECT_EQ(asked, c.asked);
    }
}

}  // namespace
}  // namespace mirovane
