// What clicks on the tray icon and its menu do, on a headless desktop with a fake window.
#include <gtest/gtest.h>

#include "desktop/headless_desktop.h"
#include "platform/fake/fake_popover_window.h"
#include "platform/fake/fake_tray.h"
#include "popover/window_events.h"
#include "tray/tray_events.h"
#include "tray/tray_setup.h"
#include "tray/tray_spec.h"

namespace mirovane {
namespace {

using namespace std::chrono_literals;
using Kind = TrayEvent::Kind;
using Rect = std::array<double, 4>;
using Actions = std::vector<std::string>;

// The position the fixture starts with: a case that still ends with kOld shows that the event
// recorded no position.
constexpr Rect kOld{10, 20, 30, 40};
// The position an event carries: a case that ends with kNew shows that the event recorded it.
constexpr Rect kNew{1200, 790, 1, 1};

// Each case builds a fresh one, so the show count, the window's recorded actions, the update-check
// count and the rect all start from zero, empty or kOld.
struct Fixture {
    HeadlessDesktop desktop;
    std::shared_ptr<FakePopoverWindow> window = std::make_shared<FakePopoverWindow>();
    std::shared_ptr<FakePopover> popover = std::make_shared<FakePopover>();
    std::shared_ptr<TrayRect> rect = std::make_shared<TrayRect>();
    std::shared_ptr<FocusLossHide> focus_loss = std::make_shared<FocusLossHide>();
    // A fixed time that now() returns, so a focus-loss time can be set at an exact distance before
    // the click.
    std::chrono::steady_clock::time_point clock{100s};
    // Counts calls of check_updates.
    int checks = 0;

    // The window is the main one, so a hide lands in its recorded actions.
    Fixture() {
        desktop.main_window = window;
        rect->rect = kOld;
    }
    // The lambdas capture this, so the fixture must outlive the actions it returns.
    TrayActions actions() {
        return TrayActions{
            .desktop = desktop,
            .rect = rect,
            .focus_loss = focus_loss,
            .popover = popover,
            .check_updates = [this] { ++checks; },
            .now = [this] { return clock; },
        };
    }
};

// From the table: each left release checks for updates once and records the event's position, even
// an absent one. It hides a visible window and shows otherwise. Left press, right, middle, enter
// and move only record the position. Double click and leave do nothing at all.
TEST(TrayIconEvents, LeftReleaseTogglesOtherEventsOnlyRecordWhereTheIconIs) {
    struct Case {
        const char* name;
        TrayEvent event;
        // std::nullopt is a window that cannot say whether it is shown.
        std::optional<bool> visible;  // of the window "main"
        bool window = true;           // whether there is one
        // Expected number of popover shows.
        int shows;
        std::vector<std::string> actions;
        // Expected rect afterwards; std::nullopt means the event cleared it.
        std::optional<Rect> rect;
        // Expected number of update checks.
        int checks;
    } cases[] = {
        {"left release, hidden: shows", {Kind::Click, TrayButton::Left, ButtonState::Up, kNew}, false, true, 1, {}, kNew, 1},
        {"left release, visible: hides", {Kind::Click, TrayButton::Left, ButtonState::Up, kNew}, true, true, 0, {"hide"}, kNew, 1},
        {"left release, visibility unknown: shows", {Kind::Click, TrayButton::Left, ButtonState::Up, kNew}, std::nullopt, true, 1, {}, kNew, 1},
        {"left release, no window: shows", {Kind::Click, TrayButton::Left, ButtonState::Up, kNew}, false, false, 1, {}, kNew, 1},
        // A host that knows no position: the popover goes to the corner, not beside an old one.
        {"left release without a position", {Kind::Click, TrayButton::Left, ButtonState::Up, std::nullopt}, false, true, 1, {}, std::nullopt, 1},
        {"left press", {Kind::Click, TrayButton::Left, ButtonState::Down, kNew}, false, true, 0, {}, kNew, 0},
        {"right release", {Kind::Click, TrayButton::Right, ButtonState::Up, kNew}, true, true, 0, {}, kNew, 0},
        {"middle release", {Kind::Click, TrayButton::Middle, ButtonState::Up, kNew}, false, true, 0, {}, kNew, 0},
        {"double click", {Kind::DoubleClick, TrayButton::Left, ButtonState::Up, kNew}, false, true, 0, {}, kOld, 0},
        {"enter", {Kind::Enter, TrayButton::Left, ButtonState::Up, kNew}, false, true, 0, {}, kNew, 0},
        {"move", {Kind::Move, TrayButton::Left, ButtonState::Up, kNew}, false, true, 0, {}, kNew, 0},
        {"leave", {Kind::Leave, TrayButton::Left, ButtonState::Up, kNew}, false, true, 0, {}, kOld, 0},
    };
    // A fresh fixture per case, so no count carries over from the one before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.window->visible = c.visible;
        // With no main window there is nothing to hide, so the release shows.
        if (!c.window) f.desktop.main_window = nullptr;
        on_tray_icon_event(f.actions(), c.event);
        EXPECT_EQ(f.popover->shows.load(), c.shows);
        EXPECT_EQ(f.window->actions, c.actions);
        EXPECT_EQ(f.rect->rect, c.rect);
        EXPECT_EQ(f.checks, c.checks);
    }
}

// The press on the icon took the focus and hid the popover just before the click arrived:
// that click closed it, and does not open it again.
TEST(TrayIconEvents, AClickRightAfterAFocusLossHideLeavesThePopoverClosed) {
    // hidden_before is how long before the click the focus-loss hide happened.
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> hidden_before;
        int shows;
    } cases[] = {
        {"never hidden by focus loss", std::nullopt, 1},
        {"hidden 100 ms before", 100ms, 0},
        {"hidden 299 ms before", 299ms, 0},
        {"hidden 300 ms before", 300ms, 1},
        {"hidden after the click (clock went back)", -50ms, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // A negative distance puts the hide after the click. For example, -50ms gives 100s + 50ms.
        if (c.hidden_before) f.focus_loss->at = f.clock - *c.hidden_before;
        on_tray_icon_event(f.actions(), {Kind::Click, TrayButton::Left, ButtonState::Up, kNew});
        EXPECT_EQ(f.popover->shows.load(), c.shows);
        // The update check runs even when the show is held back.
        EXPECT_EQ(f.checks, 1);
    }
}

// The first two events are a focus loss of another window and a focus gain of "main", and neither
// is recorded. A loss by "main" is recorded only while no main window is set.
TEST(TrayIconEvents, TheWindowLosingTheFocusIsNotedForTheNextClick) {
    HeadlessDesktop desktop;
    auto focus_loss = std::make_shared<FocusLossHide>();
    on_window_event(desktop, {"other", WindowEvent::Kind::FocusLost}, focus_loss.get());
    on_window_event(desktop, {"main", WindowEvent::Kind::Focused}, focus_loss.get());
    EXPECT_FALSE(focus_loss->at);
    // A popover that a click on the icon hid loses the focus after: that was no hide by
    // the focus, and the next click opens it again.
    auto window = std::make_shared<FakePopoverWindow>();
    desktop.main_window = window;
    on_window_event(desktop, {"main", WindowEvent::Kind::FocusLost}, focus_loss.get());
    EXPECT_FALSE(focus_loss->at);
    desktop.main_window = nullptr;
    // Taken before the event, so at >= before shows that the time comes from the steady clock at
    // the event and not from a fixed value.
    const auto before = std::chrono::steady_clock::now();
    on_window_event(desktop, {"main", WindowEvent::Kind::FocusLost}, focus_loss.get());
    ASSERT_TRUE(focus_loss->at);
    EXPECT_GE(*focus_loss->at, before);
}

// "pair" shows without hiding, even a visible window, and an unknown id does nothing.
TEST(TrayMenuEvents, PairShowsEvenWhenVisibleQuitEndsWithCodeZero) {
    Fixture f;
    f.window->visible = true;
    on_menu_event(f.actions(), "pair");
    on_menu_event(f.actions(), "other");
    EXPECT_EQ(f.popover->shows.load(), 1);
    EXPECT_TRUE(f.window->actions.empty());

    on_menu_event(f.actions(), "quit");
    // This exit comes after the one "quit" asked for, so run() still returns 0 and not 7.
    f.desktop.exit(7);  // only the first exit counts
    EXPECT_EQ(f.desktop.run(AppConfig{}).value(), 0);
}

// build_tray gives back the host state the tray reports at build time, or the tray's error.
TEST(TraySetup, BuildsTheIconWithItsHandlersOrFails) {
    Fixture f;
    auto tray = std::make_shared<FakeTray>();
    tray->host = TrayHost::Missing;
    auto host = build_tray(tray, f.actions());
    ASSERT_TRUE(host) << host.error();
    EXPECT_EQ(*host, TrayHost::Missing);
    ASSERT_TRUE(tray->spec);
    EXPECT_EQ(tray->spec->id, "tray");
    // The handlers are the ones above.
    tray->send({Kind::Click, TrayButton::Left, ButtonState::Up, kNew});
    tray->choose("pair");
    EXPECT_EQ(f.popover->shows.load(), 2);
    EXPECT_EQ(f.rect->rect, kNew);

    // A tray reported as Missing at build time leaves the window in normal mode.
    EXPECT_EQ(f.window->window_mode, WindowMode::Normal);

    auto broken = std::make_shared<FakeTray>();
    // The failure text comes back as the error unchanged.
    broken->fail = "cannot offer the tray icon on the session bus: no";
    auto failed = build_tray(broken, f.actions());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "cannot offer the tray icon on the session bus: no");
}

}  // namespace
}  // namespace mirovane

namespace mirovane {
namespace {

// Without a host the window is a normal one, said once; a host that appears makes it the
// hidden popover again, and one that goes makes it a normal window again, shown.
TEST(TraySetup, TheWindowFollowsTheTrayHost) {
    // at_build is the host state at build time, and later holds the changes that follow, in order.
    // The expected values are the window mode, the window's actions, the shows and the number of
    // kNoTrayHostLine lines.
    struct Case {
        const char* name;
        TrayHost at_build;
        std::vector<TrayHost> later;
        WindowMode mode;
        Actions actions;
        int shows;
        std::size_t lines;
    } cases[] = {
        {"no host at start", TrayHost::Missing, {}, WindowMode::Normal, {"hide", "mode normal"}, 0, 1},
        {"a host at start", TrayHost::Shown, {}, WindowMode::Popover, {}, 0, 0},
        {"a host appears", TrayHost::Missing, {TrayHost::Shown}, WindowMode::Popover,
         {"hide", "mode normal", "hide", "mode popover"}, 0, 1},
        {"the host goes, and comes back, and goes", TrayHost::Shown,
         {TrayHost::Missing, TrayHost::Shown, TrayHost::Missing}, WindowMode::Normal,
         {"hide", "mode normal", "hide", "mode popover", "hide", "mode normal"}, 2, 1},
        {"told twice, changed once", TrayHost::Shown, {TrayHost::Missing, TrayHost::Missing}, WindowMode::Normal,
         {"hide", "mode normal"}, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        std::vector<std::string> lines;
        auto actions = f.actions();
        // Collects what is logged, so the no-host line can be counted.
        actions.log = [&](std::string_view line) { lines.emplace_back(line); };
        auto tray = std::make_shared<FakeTray>();
        tray->host = c.at_build;
        auto host = build_tray(tray, actions);
        ASSERT_TRUE(host) << host.error();
        EXPECT_EQ(*host, c.at_build);
        // Delivers each later host state in order. A repeated state adds no actions, as the "told
        // twice" case shows.
        for (TrayHost h : c.later) tray->host_changes(h);
        EXPECT_EQ(f.window->window_mode, c.mode);
        EXPECT_EQ(f.window->actions, c.actions);
        EXPECT_EQ(f.popover->shows.load(), c.shows);
        // Exactly c.lines copies of the no-host line, and nothing else.
        EXPECT_EQ(lines, std::vector<std::string>(c.lines, std::string(kNoTrayHostLine)));
    }
}

}  // namespace
}  // namespace mirovane
