// Fitting the popover's height, its corner placement and the window-event rule, on a fake
// window whose geometry each case sets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "desktop/headless_desktop.h"
#include "platform/fake/fake_popover_window.h"
#include "popover/fit_popover.h"
#include "popover/place_popover.h"
#include "popover/window_events.h"

namespace mirovane {
namespace {

using Actions = std::vector<std::string>;

// 1280 x 800 with a 40-pixel panel at the bottom; the same at scale 1.5.
const std::optional<Monitor> kMonitor = Monitor{{0, 0, 1280, 800}, {0, 0, 1280, 760}};
// Each dimension is 1.5 times kMonitor's, so the 60-pixel panel and the 12-pixel margin in the
// expected values are the 40-pixel panel and 8-pixel margin of kMonitor, scaled.
const std::optional<Monitor> kMonitor15 = Monitor{{0, 0, 1920, 1200}, {0, 0, 1920, 1140}};

// One row is one fit_popover call on a newly made fake window. `expected` lists the recorded
// actions in order, and an empty list means no resize and no move were issued at all.
struct FitCase {
    const char* name;
    PhysPos position;
    PhysSize size;
    double scale;
    // Three outcomes are used: a monitor, no monitor, and a failed read. The last two still allow
    // the resize, but there is never a move.
    Result<std::optional<Monitor>> monitor;
    // The requested page height in logical pixels. The fake's size is physical, so at scale 1.5 a
    // height of 500 becomes 750.
    double height;
    Actions expected;
    PhysSize frame{};  // a window manager's frame within `size` (a normal window's title bar)
};

TEST(FitPopover, KeepsTheEdgeFacingTheTrayAndStaysInTheWorkArea) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // In the first row the window spans 132 to 752 of a 760-pixel work area. Its centre, 442, lies
    // below the middle, so the bottom edge at 752 stays and a 500-pixel height puts the top at 752
    // - 500 = 252. Heights are capped at the work area less an 8-pixel margin at each end (760 -
    // 16 = 744, with the top at 8). The 'centre on the middle' row puts the centre at 90 + 310 =
    // 400, half the monitor's 800, and there the top edge is kept.
    FitCase cases[] = {
        {"lower half keeps the bottom edge", {912, 132}, {360, 620}, 1, kMonitor, 500, {"size 360 500", "move 912 252"}},
        {"upper half keeps the top edge", {912, 40}, {360, 620}, 1, kMonitor, 500, {"size 360 500"}},
        {"centre on the middle keeps the top edge", {912, 90}, {360, 620}, 1, kMonitor, 500, {"size 360 500"}},
        {"growing in the upper half", {912, 40}, {360, 300}, 1, kMonitor, 500, {"size 360 500"}},
        {"taller than the work area", {912, 132}, {360, 620}, 1, kMonitor, 2000, {"size 360 744", "move 912 8"}},
        {"huge height saturates", {912, 132}, {360, 620}, 1, kMonitor, 1e300, {"size 360 744", "move 912 8"}},
        {"pushed down to the top margin", {912, -50}, {360, 300}, 1, kMonitor, 200, {"size 360 200", "move 912 8"}},
        {"scale 1.5", {1368, 198}, {540, 930}, 1.5, kMonitor15, 500, {"size 540 750", "move 1368 378"}},
        {"scale 1.5 taller than the work area", {1368, 198}, {540, 930}, 1.5, kMonitor15, 2000,
         {"size 540 1116", "move 1368 12"}},
        {"same height changes nothing", {912, 132}, {360, 620}, 1, kMonitor, 620, {}},
        {"height 0 changes nothing", {912, 132}, {360, 620}, 1, kMonitor, 0, {}},
        {"rounding to 0 changes nothing", {912, 132}, {360, 620}, 1, kMonitor, 0.4, {}},
        {"not a number changes nothing", {912, 132}, {360, 620}, 1, kMonitor, nan, {}},
        {"negative height changes nothing", {912, 132}, {360, 620}, 1, kMonitor, -80, {}},
        {"half rounds away from zero", {912, 40}, {360, 620}, 1, kMonitor, 500.5, {"size 360 501"}},
        {"no monitor: size only", {912, 132}, {360, 620}, 1, std::optional<Monitor>{}, 500, {"size 360 500"}},
        {"monitor unreadable: size only", {912, 132}, {360, 620}, 1, err("no monitors"), 500, {"size 360 500"}},
        {"no monitor and height 0", {912, 132}, {360, 620}, 1, std::optional<Monitor>{}, 0, {}},
        // The page's height plus the title bar and borders around it.
        {"a title bar, upper half", {912, 40}, {362, 641}, 1, kMonitor, 500, {"size 362 521"}, {2, 21}},
        {"a title bar, lower half", {912, 111}, {362, 641}, 1, kMonitor, 500, {"size 362 521", "move 912 231"},
         {2, 21}},
        {"a title bar, taller than the work area", {912, 111}, {362, 641}, 1, kMonitor, 2000,
         {"size 362 744", "move 912 8"}, {2, 21}},
        {"a title bar and the page's own height", {912, 111}, {362, 641}, 1, kMonitor, 620, {}, {2, 21}},
        {"a title bar and height 0", {912, 111}, {362, 641}, 1, kMonitor, 0, {}, {2, 21}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a new FakePopoverWindow, so actions recorded in one row never carry into
        // the next.
        FakePopoverWindow window;
        window.position = c.position;
        window.size = c.size;
        window.scale = c.scale;
        window.monitor = c.monitor;
        // With frame {2, 21} the page height is the window height less 21, so 641 means a
        // 620-pixel page. A request for 500 gives 521, a request for 620 changes nothing, and the
        // width stays as it is.
        window.frame = c.frame;
        // The rows with heights 0, 0.4, NaN and -80 show that a height that rounds to zero or
        // below, or is not a number, leaves the window untouched. A height of 500.5 rounds to 501.
        fit_popover(window, c.height);
        EXPECT_EQ(window.actions, c.expected);
    }
}

// Each pass clears one of position, size and scale while the monitor stays readable. This shows
// that any one missing reading is enough to skip both the resize and the move.
TEST(FitPopover, DoesNothingWhenTheWindowCannotBeRead) {
    for (int missing = 0; missing < 3; ++missing) {
        SCOPED_TRACE(missing);
        FakePopoverWindow window;
        window.monitor = kMonitor;
        if (missing == 0) window.position.reset();
        if (missing == 1) window.size.reset();
        if (missing == 2) window.scale.reset();
        fit_popover(window, 500);
        EXPECT_TRUE(window.actions.empty());
    }
}

// The corner is the work area's bottom right less the 8-pixel margin: 1280 - 360 - 8 = 912 and 760
// - 620 - 8 = 132. A window that is already visible is not moved, and an unknown visibility is
// treated like hidden.
TEST(PlacePopover, HiddenPopoverOpensInTheBottomRightCornerThenShowsAndFocuses) {
    struct Case {
        const char* name;
        std::optional<bool> visible;
        double scale;
        Result<std::optional<Monitor>> monitor;
        PhysSize size;
        Actions expected;
    } cases[] = {
        {"hidden", false, 1, kMonitor, {360, 620}, {"move 912 132", "show", "focus"}},
        {"visibility unknown", std::nullopt, 1, kMonitor, {360, 620}, {"move 912 132", "show", "focus"}},
        {"scale 1.5", false, 1.5, kMonitor15, {540, 930}, {"move 1368 198", "show", "focus"}},
        {"visible stays", true, 1, kMonitor, {360, 620}, {"show", "focus"}},
        {"no monitor", false, 1, std::optional<Monitor>{}, {360, 620}, {"show", "focus"}},
        {"monitor unreadable", false, 1, err("no monitors"), {360, 620}, {"show", "focus"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeadlessDesktop desktop;
        auto window = std::make_shared<FakePopoverWindow>();
        window->visible = c.visible;
        window->scale = c.scale;
        window->monitor = c.monitor;
        window->size = c.size;
        desktop.main_window = window;
        place_popover(desktop, nullptr);
        EXPECT_EQ(window->actions, c.expected);
    }
    // Failing window actions are ignored.
    HeadlessDesktop desktop;
    auto window = std::make_shared<FakePopoverWindow>();
    window->monitor = kMonitor;
    window->actions_fail = true;
    desktop.main_window = window;
    place_popover(desktop, nullptr);
    EXPECT_EQ(window->actions, (Actions{"move 912 132", "show", "focus"}));
}

// Records the windows it is asked to hide; only "main" exists.
class RecordingDesktop : public DesktopApp {
public:
    // The labels passed to hide_window, in call order, including the ones that failed.
    std::vector<std::string> asked;
    // The only window this desktop can return. Each case sets its mode and visibility.
    std::shared_ptr<FakePopoverWindow> main = std::make_shared<FakePopoverWindow>();
    // Runs the task at once on the calling thread, so any posted work is done before
    // on_window_event returns.
    void post(std::function<void()> task) override { task(); }
    void exit(int) override {}
    // Checks the condition once and returns its answer without waiting.
    bool run_until(const std::function<bool()>& finished) override { return finished(); }
    Result<void> hide_window(std::string_view label) override {
        asked.emplace_back(label);
        // Any label other than "main" fails. The 'other' rows rely on this to show that the
        // failure is ignored.
        if (label != "main") return err("no such window");
        return {};
    }
    // Returns nullptr for any label but "main", so events about "other" can reach only
    // hide_window.
    std::shared_ptr<PopoverWindow> window(std::string_view label) override {
        return label == "main" ? main : nullptr;
    }
    const AppConfig& config() const override { return config_; }

private:
    AppConfig config_;
};

// A popover hides on a close request and on losing the focus; the normal window that stands
// in for it without a tray host is minimised on a close request and stays on losing focus.
TEST(WindowEvents, CloseRequestsDismissAnyWindowAndFocusLossHidesOnlyThePopover) {
    // A row whose two lists are both empty means the event changed nothing, either through the
    // desktop or on the window.
    struct Case {
        WindowMode mode;
        WindowEvent event;
        std::vector<std::string> asked;  // hide_window
        Actions window;                  // on "main" itself
    } cases[] = {
        {WindowMode::Popover, {"main", WindowEvent::Kind::CloseRequested}, {"main"}, {}},
        {WindowMode::Popover, {"other", WindowEvent::Kind::CloseRequested}, {"other"}, {}},  // its failure is ignored
        {WindowMode::Popover, {"main", WindowEvent::Kind::FocusLost}, {"main"}, {}},
        {WindowMode::Popover, {"other", WindowEvent::Kind::FocusLost}, {}, {}},
        {WindowMode::Popover, {"main", WindowEvent::Kind::Focused}, {}, {}},
        {WindowMode::Popover, {"main", WindowEvent::Kind::Moved}, {}, {}},
        {WindowMode::Normal, {"main", WindowEvent::Kind::CloseRequested}, {}, {"minimize"}},
        {WindowMode::Normal, {"other", WindowEvent::Kind::CloseRequested}, {"other"}, {}},
        {WindowMode::Normal, {"main", WindowEvent::Kind::FocusLost}, {}, {}},
    };
    for (const auto& c : cases) {
        // The event kind is printed as its integer value, so the trace names the row without
        // needing a name for each kind.
        SCOPED_TRACE(c.event.window + " " + std::to_string(static_cast<int>(c.event.kind)) +
                     (c.mode == WindowMode::Normal ? " normal" : " popover"));
        RecordingDesktop desktop;
        // Every row starts with the main window visible, so hiding and minimising act on a shown
        // window.
        desktop.main->visible = true;
        desktop.main->window_mode = c.mode;
        on_window_event(desktop, c.event, nullptr);
        EXPECT_EQ(desktop.asked, c.asked);
        EXPECT_EQ(desktop.main->actions, c.window);
    }
}

}  // namespace
}  // namespace mirovane
