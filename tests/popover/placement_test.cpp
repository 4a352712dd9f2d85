// Where the popover goes beside the tray icon and in the corner, as arithmetic, and how
// place_popover chooses between them on a fake window.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "desktop/headless_desktop.h"
#include "platform/fake/fake_popover_window.h"
#include "popover/place_popover.h"
#include "popover/placement.h"
#include "popover/tray_rect.h"

namespace mirovane {

// Lets gtest print a mismatched position as (x, y).
void PrintTo(const PhysPos& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }

namespace {

using Icon = std::array<double, 4>;

// Without panels the work area is the whole monitor.
Monitor plain(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) { return {{x, y, w, h}, {x, y, w, h}}; }

// The popover is centred on the icon and sits 6 px above it, or below it when there is no room
// above. For example, icon {1000, 1050, 24, 24} and a 360 × 620 window give x 1000 + 12 − 180 =
// 832 and y 1050 − 6 − 620 = 424; near an edge the result is pulled 8 px inside the work area, so
// an icon at 1900 gives 1920 − 8 − 360 = 1552.
TEST(BesideTray, CentredOnTheIconAboveOrBelowItAndInsideTheWorkArea) {
    // With NaN the expected x is 0, not the 8 px margin: no clamp pulls it into the work area.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Monitor full_hd = plain(0, 0, 1920, 1080);
    // A 40 px panel at the bottom. The icon at 1052 lies inside it, and y 414 is 1040 − 6 − 620,
    // measured from the work area's bottom rather than from the icon's top, which would give 426.
    const Monitor bottom_panel{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}};
    // At scale 1.5 the margins become 12 and 9: x clamps to 2880 − 12 − 540 = 2328 and y is 1590 −
    // 9 − 930 = 651.
    const Monitor hidpi = plain(0, 0, 2880, 1620);
    // A second monitor to the right of the first, with a panel at its bottom; one above it.
    const Monitor right{{1920, 0, 1280, 1024}, {1920, 0, 1280, 1000}};
    const Monitor above = plain(0, -1080, 1920, 1080);
    // The negative half case: −1000.5 + 12 − 180 = −1168.5 rounds to −1169.
    const Monitor left = plain(-1920, 0, 1920, 1080);
    // The icon's centre less half the window is 2147483832, past the largest int32, so x saturates
    // to 2147483647.
    const Monitor far{{2147483000, 0, 4000000000u, 1080}, {2147483000, 0, 4000000000u, 1080}};
    struct Case {
        const char* name;
        Icon icon;
        PhysSize window;
        double scale;
        Monitor monitor;
        PhysPos expected;
    } cases[] = {
        {"icon at the bottom: above it, 6 from its top", {1000, 1050, 24, 24}, {360, 620}, 1, full_hd, {832, 424}},
        {"icon at the top: below it", {1000, 4, 24, 24}, {360, 620}, 1, full_hd, {832, 34}},
        {"near the right end: 8 inside the edge", {1900, 1050, 16, 16}, {360, 620}, 1, full_hd, {1552, 424}},
        {"near the left end", {10, 1050, 16, 16}, {360, 620}, 1, full_hd, {8, 424}},
        {"icon in a panel below the work area", {1000, 1052, 24, 24}, {360, 620}, 1, bottom_panel, {832, 414}},
        {"work area narrower than the popover", {100, 1050, 24, 24}, {360, 620}, 1, plain(0, 0, 300, 1080), {8, 424}},
        {"work area shorter than the popover", {100, 450, 24, 24}, {360, 620}, 1, plain(0, 0, 1920, 500), {8, 6}},
        {"scale 1.5: 12 from the edge, 9 from the icon", {2860, 1590, 24, 24}, {540, 930}, 1.5, hidpi, {2328, 651}},
        {"scale 1.5, below the icon", {1000, 6, 36, 36}, {540, 930}, 1.5, hidpi, {748, 51}},
        {"second monitor, bottom right", {3150, 1004, 22, 22}, {360, 620}, 1, right, {2832, 374}},
        {"second monitor, top", {2500, 2, 22, 22}, {360, 620}, 1, right, {2331, 30}},
        {"monitor above the first", {500, -1075, 24, 24}, {360, 620}, 1, above, {332, -1045}},
        {"halves round away from zero", {1000.5, 1050, 24, 24}, {360, 620}, 1, full_hd, {833, 424}},
        {"negative halves too", {-1000.5, 1050, 24, 24}, {360, 620}, 1, left, {-1169, 424}},
        {"not a number becomes 0", {nan, 1050, 24, 24}, {360, 620}, 1, full_hd, {0, 424}},
        {"beyond 32 bits saturates", {2147484000, 1050, 24, 24}, {360, 620}, 1, far, {2147483647, 424}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(beside_tray(c.icon, c.window, c.scale, c.monitor), c.expected);
    }
}

// The corner beside the panel: the work area tells which edges panels take, by how far it
// stands in from each edge of its monitor.
TEST(WorkAreaCorner, TheCornerBesideThePanelElseBottomRightWithATruncatedMargin) {
    // With no panel, a 1280 × 800 monitor gives x 1280 − 8 − 360 = 912 and y 800 − 8 − 620 = 172.
    // A work area starting 30 px down puts the top at 30 + 8 = 38; a deeper panel at the top than
    // at the bottom wins the top, and panels of equal depth leave the bottom.
    struct Case {
        const char* name;
        Monitor monitor;
        PhysSize window;
        // The margin is 8 × scale, truncated: 1.99 gives 15, so x is 1920 − 15 − 540 = 1365 and y
        // is 1140 − 15 − 930 = 195.
        double scale;
        // A work area of {−10, −10, 1300, 820} is still used as the edges, giving 1290 − 8 − 360 =
        // 922 and 810 − 8 − 620 = 182.
        PhysPos expected;
    } cases[] = {
        {"no panel: bottom right", plain(0, 0, 1280, 800), {360, 620}, 1, {912, 172}},
        {"panel at the bottom", {{0, 0, 1280, 800}, {0, 0, 1280, 760}}, {360, 620}, 1, {912, 132}},
        {"panel at the top: top right", {{0, 0, 1280, 800}, {0, 30, 1280, 770}}, {360, 620}, 1, {912, 38}},
        {"panel at the left: bottom left", {{0, 0, 1280, 800}, {48, 0, 1232, 800}}, {360, 620}, 1, {56, 172}},
        {"panel at the right", {{0, 0, 1280, 800}, {0, 0, 1232, 800}}, {360, 620}, 1, {864, 172}},
        {"panels at the top and the left: top left", {{0, 0, 1280, 800}, {48, 30, 1232, 770}}, {360, 620}, 1,
         {56, 38}},
        {"a deeper panel at the top than at the bottom", {{0, 0, 1280, 800}, {0, 40, 1280, 740}}, {360, 620}, 1,
         {912, 48}},
        {"panels as deep at the top and the bottom: bottom", {{0, 0, 1280, 800}, {0, 30, 1280, 740}}, {360, 620},
         1, {912, 142}},
        {"scale 1.5: 12 inside", {{0, 0, 1920, 1200}, {0, 45, 1920, 1155}}, {540, 930}, 1.5, {1368, 57}},
        {"scale 1.99: 15 inside", {{0, 0, 1920, 1200}, {0, 0, 1920, 1140}}, {540, 930}, 1.99, {1365, 195}},
        {"second monitor, panel at its top", {{1280, 0, 1920, 1080}, {1280, 28, 1920, 1052}}, {360, 620}, 1,
         {2832, 36}},
        {"monitor left of the origin, panel at its left", {{-1920, 0, 1920, 1080}, {-1872, 0, 1872, 1080}},
         {360, 620}, 1, {-1864, 452}},
        {"a work area larger than its monitor counts as no panel", {{0, 0, 1280, 800}, {-10, -10, 1300, 820}},
         {360, 620}, 1, {922, 182}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(work_area_corner(c.monitor, c.window, c.scale), c.expected);
    }
}

using Actions = std::vector<std::string>;

// Each case's actions are traced with the same arithmetic: icon {1100, 780, 20, 20} gives x
// clamped to 912, and y 134 = 760 − 6 − 620 because the icon lies in the 40 px panel under the
// work area.
TEST(PlacePopover, BesideAKnownTrayIconElseTheCorner) {
    const Monitor screen{{0, 0, 1280, 800}, {0, 0, 1280, 760}};
    const Monitor second = plain(1280, 0, 1920, 1080);
    const Monitor top_panel{{0, 0, 1280, 800}, {0, 30, 1280, 770}};
    struct Case {
        const char* name;
        std::optional<Icon> icon;
        // With no known icon and a visible window there is no move, only show and focus; with a
        // known icon, a visible window is moved as well.
        std::optional<bool> visible;
        // Without a size, nothing is moved and the window is shown where it is.
        std::optional<PhysSize> size;
        // Without a scale, placement uses 1, giving the same 430 134 as the case that reads 1.
        std::optional<double> scale;
        std::vector<Monitor> monitors;  // for the icon's point; the window lies on the first
        // When the fake's actions fail, the move beside the icon is followed by a move to the
        // corner, 912 132.
        bool actions_fail;
        // Actions recorded by the fake, in order: "move x y", "show", "focus".
        Actions expected;
    } cases[] = {
        {"beside the icon", Icon{1100, 780, 20, 20}, false, PhysSize{360, 620}, 1, {screen}, false,
         {"move 912 134", "show", "focus"}},
        {"a visible popover moves too", Icon{600, 780, 20, 20}, true, PhysSize{360, 620}, 1, {screen}, false,
         {"move 430 134", "show", "focus"}},
        {"the icon's monitor, not the window's", Icon{2000, 1060, 20, 20}, false, PhysSize{360, 620}, 1,
         {screen, second}, false, {"move 1830 434", "show", "focus"}},
        {"scale unreadable counts as 1", Icon{600, 780, 20, 20}, false, PhysSize{360, 620}, std::nullopt, {screen},
         false, {"move 430 134", "show", "focus"}},
        {"no tray icon yet: the corner", std::nullopt, false, PhysSize{360, 620}, 1, {screen}, false,
         {"move 912 132", "show", "focus"}},
        {"no monitor holds the icon: the corner", Icon{5000, 780, 20, 20}, false, PhysSize{360, 620}, 1, {screen},
         false, {"move 912 132", "show", "focus"}},
        {"no tray icon yet, panel at the top: the top-right corner", std::nullopt, false, PhysSize{360, 620}, 1,
         {top_panel}, false, {"move 912 38", "show", "focus"}},
        {"size unreadable: shown where it is", Icon{600, 780, 20, 20}, false, std::nullopt, 1, {screen}, false,
         {"show", "focus"}},
        {"the move fails: the corner", Icon{600, 780, 20, 20}, false, PhysSize{360, 620}, 1, {screen}, true,
         {"move 430 134", "move 912 132", "show", "focus"}},
        {"no icon and visible: only shown and focused", std::nullopt, true, PhysSize{360, 620}, 1, {screen}, false,
         {"show", "focus"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh desktop and fake window per case, so no recorded action carries over to the next
        // case.
        HeadlessDesktop desktop;
        auto rect = std::make_shared<TrayRect>();
        rect->rect = c.icon;
        auto window = std::make_shared<FakePopoverWindow>();
        window->visible = c.visible;
        window->size = c.size;
        window->scale = c.scale;
        // The window lies on the first monitor, while the icon's monitor is looked up in the whole
        // list: icon {2000, 1060} on the second monitor gives 2010 − 180 = 1830 and 1060 − 6 − 620
        // = 434.
        window->monitor = std::optional<Monitor>(c.monitors.front());
        window->monitors = c.monitors;
        window->actions_fail = c.actions_fail;
        desktop.main_window = window;
        place_popover(desktop, rect.get());
        EXPECT_EQ(window->actions, c.expected);
    }
}

}  // namespace
}  // namespace mirovane
