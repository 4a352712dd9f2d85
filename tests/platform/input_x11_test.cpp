// The XTest backend against a private Xvfb: the pointer lands where expected (also after the
// root window grows), clicks, the wheel, chords and every key name reach a recording window,
// and typed text arrives exactly whatever the layout group, the locks and keymap reloads.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "input/input_executor.h"
#include "input/translate.h"
#include "platform/input_injector.h"
#include "platform/linux/x11/input_x11.h"
#include "platform/x11_recorder.h"
#include "support/environment.h"
#include "support/run_tool.h"
#include "support/xvfb.h"

namespace mirovane {
namespace {

using test::LockState;
using test::Recorder;
using test::Seen;

// The Xvfb screen size for most tests; before any move, the recorder reports the pointer at its
// centre, (640, 512).
constexpr int kWidth = 1280, kHeight = 1024;
// X core modifier bits as they appear in an event's state: Lock is bit 1, Control is bit 2, and
// 0x10 is the Mod2 bit, named here for Num Lock.
constexpr std::uint8_t kLockMask = 0x02, kNumLockMask = 0x10, kControlMask = 0x04;

// A private X server with the recording window, and the injector under test.
struct Desk {
    // Returns null when Xvfb or the recorder fails, so callers need only one check; the injector
    // is created even without a server and reports failures through its calls.
    static std::unique_ptr<Desk> open(int width, int height) {
        auto d = std::make_unique<Desk>();
        d->xvfb = test::Xvfb::start(width, height);
        if (!d->xvfb) return nullptr;
        d->recorder = std::make_unique<Recorder>(d->xvfb->display(), width, height);
        if (!d->recorder->ok()) return nullptr;
        d->injector = make_x11_input_injector(d->xvfb->display().c_str());
        // The executor is built on the injector, and members are destroyed in reverse order of
        // declaration, so exec goes before injector; it sleeps for real between timed steps.
        d->exec = std::make_unique<InputExecutor>(
            *d->injector, [](std::chrono::milliseconds t) { std::this_thread::sleep_for(t); });
        return d;
    }
    bool tool(std::vector<std::string> argv) {
        // The display option goes right after the program name, so {"setxkbmap", "-layout", "us"}
        // becomes {"setxkbmap", "-display", <display>, "-layout", "us"}.
        argv.insert(argv.begin() + 1, {"-display", xvfb->display()});
        auto run = test::run_tool(std::move(argv));
        return run && run->exit_code == 0;
    }
    // Loads one or more comma-separated layouts; with "us,ru", group 1 is US and group 2 is
    // Russian.
    bool layout(const std::string& layouts) { return tool({"setxkbmap", "-layout", layouts}); }

    std::unique_ptr<test::Xvfb> xvfb;
    std::unique_ptr<Recorder> recorder;
    std::unique_ptr<InputInjector> injector;
    std::unique_ptr<InputExecutor> exec;
};

class InputX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::xvfb_installed()) SKIP_OR_FAIL_ON_CI("Xvfb is not installed");
        desk_ = Desk::open(kWidth, kHeight);
        ASSERT_TRUE(desk_) << "Xvfb or the recording window did not start";
    }
    // An empty result means the command ran without an injection error.
    InjectOutcome run(const InputCommand& cmd) { return desk_->exec->run(cmd); }
    Recorder& recorder() { return *desk_->recorder; }

    std::unique_ptr<Desk> desk_;
};

TEST_F(InputX11Test, MovesLandWhereExpected) {
    struct Case {
        const char* name;
        InputCommand cmd;
        CursorPos at;
    };
    // The cases run in order on one pointer, each starting where the last one left it: the glide
    // ends 3 right and 2 up from (10, 10), and the last move goes past 16 bits from (13, 8) yet
    // still stops at the far corner.
    const Case cases[] = {
        {"to the right edge", input::Move{100000, 0}, {kWidth - 1, 512}},
        {"past the top left", input::Move{-100000, -100000}, {0, 0}},
        {"plain", input::Move{10, 10}, {10, 10}},
        {"glide", input::Glide{25, 3, -2}, {13, 8}},
        {"past 16 bits", input::Move{100100, 100100}, {kWidth - 1, kHeight - 1}},
    };
    ASSERT_EQ(recorder().pointer(), (CursorPos{kWidth / 2, kHeight / 2}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.cmd), std::nullopt);
        EXPECT_EQ(recorder().wait_for_pointer(c.at), c.at);
    }
}

// Both calls must fail without a server: the lookup with a Simulate error that names the
// connection, and the position as an empty optional.
TEST(InputX11Errors, WithoutAnXServerEveryStepSaysSoInItsOwnWords) {
    auto injector = make_x11_input_injector(":4711");  // no server listens there
    auto keys = injector->layout_keys(U'a');
    ASSERT_TRUE(std::holds_alternative<InjectionError>(keys));
    EXPECT_EQ(std::get<InjectionError>(keys), (InjectionError{InjectionError::Kind::Simulate,
                                                              "could not connect to the X display"}));
    EXPECT_EQ(injector->cursor_pos(), std::nullopt);
}

// The injector must learn the new root size after a resize; if it kept the first bound, the second
// move would stop at (1279, 1023).
TEST(InputX11Screen, ALargeMoveReachesTheNewEdgeAfterTheRootGrows) {
    if (!test::xvfb_installed()) SKIP_OR_FAIL_ON_CI("Xvfb is not installed");
    // Xvfb's screen can grow up to the size it started with, so it starts large and shrinks.
    auto desk = Desk::open(1600, 1200);
    ASSERT_TRUE(desk);
    desk->tool({"xrandr", "--fb", "1280x1024"});  // reports the output it cannot keep, but shrinks
    ASSERT_EQ(desk->exec->run(input::Move{100000, 100000}), std::nullopt);
    // This check is what shows the shrink took effect, since the result of the xrandr call is not
    // asserted.
    ASSERT_EQ(desk->recorder->wait_for_pointer({1279, 1023}), (CursorPos{1279, 1023}));

    ASSERT_TRUE(desk->tool({"xrandr", "--fb", "1600x1200"}));
    ASSERT_EQ(desk->exec->run(input::Move{100000, 100000}), std::nullopt);
    EXPECT_EQ(desk->recorder->wait_for_pointer({1599, 1199}), (CursorPos{1599, 1199}));
}

TEST_F(InputX11Test, ClicksWheelAndChordReachTheWindow) {
    ASSERT_EQ(run(input::Click{MouseButton::Right}), std::nullopt);
    ASSERT_EQ(run(input::Scroll{2, 1}), std::nullopt);
    // X reports wheel notches as button clicks: one notch down as button 5, then two to the right
    // as button 7, each a press and a release at state 0.
    EXPECT_EQ(recorder().take(), (std::vector<Seen>{{XCB_BUTTON_PRESS, 3, 0},
                                                    {XCB_BUTTON_RELEASE, 3, 0},
                                                    {XCB_BUTTON_PRESS, 5, 0},
                                                    {XCB_BUTTON_RELEASE, 5, 0},
                                                    {XCB_BUTTON_PRESS, 7, 0},
                                                    {XCB_BUTTON_RELEASE, 7, 0},
                                                    {XCB_BUTTON_PRESS, 7, 0},
                                                    {XCB_BUTTON_RELEASE, 7, 0}}));

    ASSERT_EQ(run(input::Combo{{InputKey::Control}, InputKey::unicode(U'c')}), std::nullopt);
    // An event's state holds the modifiers from before that event, so the Control_L press shows 0
    // while its own release still shows Control.
    EXPECT_EQ(recorder().take(), (std::vector<Seen>{{XCB_KEY_PRESS, XKB_KEY_Control_L, 0},
                                                    {XCB_KEY_PRESS, XKB_KEY_c, kControlMask},
                                                    {XCB_KEY_RELEASE, XKB_KEY_c, kControlMask},
                                                    {XCB_KEY_RELEASE, XKB_KEY_Control_L, kControlMask}}));
}

// Every key name a phone can send, and single characters, as the keysym that arrives; on
// the plain US layout, and with Cyrillic as the active group and Caps Lock on.
TEST_F(InputX11Test, KeyNamesArriveAsTheirKeysyms) {
    struct Case {
        const char* name;
        std::uint32_t keysym;
    };
    const Case cases[] = {
        {"up", XKB_KEY_Up},
        {"down", XKB_KEY_Down},
        {"left", XKB_KEY_Left},
        {"right", XKB_KEY_Right},
        {"esc", XKB_KEY_Escape},
        {"tab", XKB_KEY_Tab},
        {"backspace", XKB_KEY_BackSpace},
        {"enter", XKB_KEY_Return},
        {"space", XKB_KEY_space},
        {"cmd", XKB_KEY_Super_L},
        {"win", XKB_KEY_Super_L},
        {"meta", XKB_KEY_Super_L},
        {"alt", XKB_KEY_Alt_L},
        {"opt", XKB_KEY_Alt_L},
        {"shift", XKB_KEY_Shift_L},
        {"ctrl", XKB_KEY_Control_L},
        {"f11", XKB_KEY_F11},
        {"next", XKB_KEY_XF86AudioNext},
        {"prev", XKB_KEY_XF86AudioPrev},
        {"playpause", XKB_KEY_XF86AudioPlay},
        {"mute", XKB_KEY_XF86AudioMute},
        {"volup", XKB_KEY_XF86AudioRaiseVolume},
        {"voldown", XKB_KEY_XF86AudioLowerVolume},
        {"seekfwd", XKB_KEY_Right},
        {"seekback", XKB_KEY_Left},
        // One character: the key that gives it, without Shift; off the layout, exactly.
        {"a", XKB_KEY_a},
        {"A", XKB_KEY_a},
        {"!", XKB_KEY_1},
        {"é", XKB_KEY_eacute},
        {"😀", 0x101F600},
    };
    struct Desktop {
        const char* name;
        const char* layouts;
        LockState locks;
    };
    // The second desktop has the Lock bit set and group index 1, the Russian group; the expected
    // keysyms stay the US ones all the same.
    const Desktop desktops[] = {{"us", "us", {}}, {"us,ru in group 2 with Caps Lock", "us,ru", {kLockMask, 1}}};
    for (const auto& d : desktops) {
        SCOPED_TRACE(d.name);
        ASSERT_TRUE(desk_->layout(d.layouts));
        recorder().set_locks(d.locks);
        // Drains the events left by the layout and lock changes, so that only the key's own events
        // are counted.
        recorder().take();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto key = key_for_name(c.name);
            ASSERT_TRUE(key);
            EXPECT_EQ(run(input::Key{*key}), std::nullopt);
            std::vector<Seen> seen = recorder().take();
            // Exactly one press and one release: a shifted character such as "!" or "A" must not
            // add a Shift press.
            ASSERT_EQ(seen.size(), 2u);
            EXPECT_EQ(seen[0].type, XCB_KEY_PRESS);
            EXPECT_EQ(seen[0].detail, c.keysym);
            EXPECT_EQ(seen[1].type, XCB_KEY_RELEASE);
        }
        // The injector must leave the lock mask and the group as it found them.
        EXPECT_EQ(recorder().locks(), d.locks);
    }
}

TEST_F(InputX11Test, TextArrivesExactlyWhateverTheGroupLocksAndReloads) {
    const char* text = "Hi é€😀";
    struct Case {
        const char* name;
        const char* layouts;
        LockState locks;
        bool reload_between;  // setxkbmap loads the map again between two texts
    };
    const Case cases[] = {
        {"us", "us", {}, false},
        {"us,ru in group 2", "us,ru", {0, 1}, false},
        {"Caps Lock", "us", {kLockMask, 0}, false},
        {"Caps Lock and Num Lock in group 2", "us,ru", {kLockMask | kNumLockMask, 1}, false},
        {"map reloaded between two texts", "us", {}, true},
        {"map reloaded in group 2 with Caps Lock", "us,ru", {kLockMask, 1}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With reload_between, each round calls setxkbmap again before typing, so the second text
        // is typed against a freshly loaded map.
        for (int round = 0; round < (c.reload_between ? 2 : 1); ++round) {
            ASSERT_TRUE(desk_->layout(c.layouts));
            recorder().set_locks(c.locks);
            recorder().take();
            ASSERT_EQ(run(input::Text{text}), std::nullopt);
            std::vector<Seen> seen = recorder().take();
            EXPECT_EQ(Recorder::typed(seen), U"Hi é€😀");
            std::size_t presses = 0, releases = 0;
            // Every press must have its release, so no key is left held after the text.
            for (const Seen& e : seen) (e.type == XCB_KEY_PRESS ? presses : releases)++;
            EXPECT_EQ(presses, releases);
            EXPECT_EQ(recorder().locks(), c.locks);
        }
    }
}

TEST_F(InputX11Test, TabsLineFeedsAndShiftedCharacters) {
    // The \r\n pair therefore becomes two newlines; "!", "B" and "~" need Shift on the US layout
    // and still arrive as typed.
    ASSERT_EQ(run(input::Text{"a!\tB\r\n~"}), std::nullopt);
    // X11 has one keysym for carriage return and Enter: both arrive as Return.
    EXPECT_EQ(Recorder::typed(recorder().take()), U"a!\tB\n\n~");
}

// The core keymap must change once characters off the layout are typed, which shows that keycodes
// were borrowed.
TEST_F(InputX11Test, BorrowedKeycodesStayWhileTheirOwnerLivesAndGoBackWhenItEnds) {
    const auto before = recorder().core_keymap();
    ASSERT_EQ(run(input::Text{"é€"}), std::nullopt);
    const auto borrowed = recorder().core_keymap();
    ASSERT_NE(borrowed, before);

    // A start-up clean-up (another helper starting) leaves a running helper's keycodes be.
    reclaim_x11_keycodes(desk_->xvfb->display().c_str());
    EXPECT_EQ(recorder().core_keymap(), borrowed);
    recorder().take();
    // Typing the same characters again afterwards must still work, so the clean-up neither took
    // nor broke the borrowed keycodes.
    ASSERT_EQ(run(input::Text{"é€"}), std::nullopt);
    EXPECT_EQ(Recorder::typed(recorder().take()), U"é€");

    // Destroying the executor and then the injector ends the owner, and the keymap must then be
    // back as it was.
    desk_->exec.reset();
    desk_->injector.reset();
    EXPECT_EQ(recorder().core_keymap(), before);
}

TEST_F(InputX11Test, ManyDifferentCharactersKeepTheListOfBorrowedKeycodesShort) {
    const auto before = recorder().core_keymap();
    // 100 different characters that no key of the layout gives, eight keycodes in turn.
    std::string text;
    // Each code point from U+4E00 upward is written as three UTF-8 bytes; U+4E00 itself gives 0xE4
    // 0xB8 0x80.
    for (char32_t c = 0x4E00; c < 0x4E00 + 100; ++c) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
    ASSERT_EQ(run(input::Text{text}), std::nullopt);
    // The root property that lists borrowed keycodes must stay under a fixed bound, however many
    // different characters were typed.
    EXPECT_LE(recorder().root_property_values("_MIROVANE_BORROWED_KEYCODES"), 3u * 65);

    desk_->exec.reset();
    desk_->injector.reset();
    EXPECT_EQ(recorder().core_keymap(), before);
    // Once the injector is gone, the property is emptied as well as the keymap restored.
    EXPECT_EQ(recorder().root_property_values("_MIROVANE_BORROWED_KEYCODES"), 0u);
}

}  // namespace
}  // namespace mirovane
