#include "input/input_executor.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/fake/fake_input_injector.h"

namespace mirovane {
namespace {

using input::Button;
using input::Click;
using input::Combo;
using input::Glide;
using input::Key;
using input::Move;
using input::Scroll;
using input::Text;

InjectedEvent vk_down(std::uint16_t v, std::uint32_t ext = 0) {
    return KeyboardInput{v, 0, ext, 100};
}
InjectedEvent vk_up(std::uint16_t v, std::uint32_t ext = 0) {
    return KeyboardInput{v, 0, ext | key_flags::kKeyUp, 100};
}
InjectedEvent sc_down(std::uint16_t sc) { return KeyboardInput{0, sc, key_flags::kScanCode, 100}; }
InjectedEvent sc_up(std::uint16_t sc) {
    return KeyboardInput{0, sc, key_flags::kScanCode | key_flags::kKeyUp, 100};
}
InjectedEvent uni_down(char16_t u) { return KeyboardInput{0, u, key_flags::kUnicode, 100}; }
InjectedEvent uni_up(char16_t u) {
    return KeyboardInput{0, u, key_flags::kUnicode | key_flags::kKeyUp, 100};
}
InjectedEvent wheel(std::uint32_t axis, std::int32_t data) { return MouseInput{axis, data, 100}; }
InjectedEvent mouse(std::uint32_t flags) { return MouseInput{flags, 0, 100}; }

// Unicode text events for one UTF-16 unit sequence: down and up per unit.
std::vector<InjectedEvent> typed(std::u16string units) {
    std::vector<InjectedEvent> out;
    for (char16_t u : units) {
        out.push_back(uni_down(u));
        out.push_back(uni_up(u));
    }
    return out;
}

using Batches = std::vector<std::vector<InjectedEvent>>;

constexpr std::uint16_t kScanC = 0x2E, kScanOne = 0x02;

class ExecutorTest : public ::testing::Test {
protected:
    FakeInputInjector fake;
    InputExecutor exec{fake, [this](std::chrono::milliseconds d) {
                           fake.journal.push_back("sleep " + std::to_string(d.count()));
                       }};

    // Rejects every call whose first event equals `e`.
    void reject_first(InjectedEvent e) {
        fake.reject = [e](const std::vector<InjectedEvent>& b) { return !b.empty() && b.front() == e; };
    }
};

InjectionError blocked() { return {InjectionError::Kind::Simulate, kEventsBlocked}; }

TEST_F(ExecutorTest, MoveClampsToTheVirtualScreen) {
    struct Case {
        const char* name;
        VirtualScreen screen;
        CursorPos from;
        Move move;
        CursorPos to;
    };
    const Case cases[] = {
        {"plain", {0, 0, 1920, 1080}, {100, 100}, {5, -7}, {105, 93}},
        {"right edge", {0, 0, 1920, 1080}, {100, 100}, {100000, 0}, {1919, 100}},
        {"left edge", {0, 0, 1920, 1080}, {100, 100}, {-100000, 0}, {0, 100}},
        {"no overflow", {0, 0, 1920, 1080}, {1900, 1000}, {INT_MAX, INT_MAX}, {1919, 1079}},
        {"no underflow", {0, 0, 1920, 1080}, {5, 5}, {INT_MIN, INT_MIN}, {0, 0}},
        {"monitor left of primary", {-1280, -200, 3200, 1280}, {0, 0}, {-5000, 5000}, {-1280, 1079}},
        {"empty screen", {10, 20, 0, 0}, {500, 500}, {1, 1}, {10, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.screen = c.screen;
        fake.cursor = c.from;
        EXPECT_EQ(exec.run(c.move), std::nullopt);
        EXPECT_EQ(fake.cursor, c.to);
    }
}

TEST_F(ExecutorTest, MoveFailures) {
    fake.fail_cursor_read = true;
    EXPECT_EQ(exec.run(Move{1, 0}), (InjectionError{InjectionError::Kind::Simulate, kCursorReadFailed}));
    fake.fail_cursor_read = false;
    fake.fail_set_cursor = true;
    EXPECT_EQ(exec.run(Move{1, 0}), (InjectionError{InjectionError::Kind::Simulate, kCursorMoveFailed}));
    EXPECT_TRUE(fake.moves.empty());
}

TEST_F(ExecutorTest, GlideStepsPausesAndTotals) {
    struct Case {
        const char* name;
        Glide glide;
        std::vector<std::string> journal;
    };
    const std::vector<Case> cases = {
        {"3 right", {25, 3, 0},
         {"sleep 6", "move 101,100", "sleep 6", "move 102,100", "sleep 6", "move 103,100"}},
        {"3 left", {25, -3, 0},
         {"sleep 6", "move 99,100", "sleep 6", "move 98,100", "sleep 6", "move 97,100"}},
        {"7 right", {25, 7, 0},
         {"move 101,100", "sleep 6", "move 103,100", "sleep 6", "move 105,100", "sleep 6", "move 107,100"}},
        {"1 right", {25, 1, 0}, {"sleep 6", "sleep 6", "sleep 6", "move 101,100"}},
        {"diagonal", {25, 2, -5},
         {"move 100,99", "sleep 6", "move 101,98", "sleep 6", "move 101,97", "sleep 6", "move 102,95"}},
        {"odd pause", {10, 0, 4}, {"move 100,101", "sleep 2", "move 100,102", "sleep 2", "move 100,103", "sleep 2", "move 100,104"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.cursor = {100, 100};
        fake.journal.clear();
        EXPECT_EQ(exec.run(c.glide), std::nullopt);
        EXPECT_EQ(fake.journal, c.journal);
    }
}

TEST_F(ExecutorTest, GlideAddsUpToTheWholeMoveAndClampsAtTheEdge) {
    fake.screen = {0, 0, INT_MAX, INT_MAX};
    fake.cursor = {0, 0};
    EXPECT_EQ(exec.run(Glide{25, INT_MAX - 1, 12345}), std::nullopt);
    EXPECT_EQ(fake.cursor, (CursorPos{INT_MAX - 1, 12345}));
    ASSERT_EQ(fake.moves.size(), 4u);

    fake.screen = {0, 0, 1920, 1080};
    fake.cursor = {1900, 10};
    fake.moves.clear();
    EXPECT_EQ(exec.run(Glide{25, 100, -100}), std::nullopt);
    EXPECT_EQ(fake.moves, (std::vector<CursorPos>{{1919, 0}, {1919, 0}, {1919, 0}, {1919, 0}}));
}

TEST_F(ExecutorTest, FailedGlideStepEndsTheGlide) {
    fake.fail_set_cursor = true;
    EXPECT_EQ(exec.run(Glide{25, 8, 0}), (InjectionError{InjectionError::Kind::Simulate, kCursorMoveFailed}));
    EXPECT_TRUE(fake.journal.empty());  // no pause after the failed first step
}

TEST_F(ExecutorTest, RelativeBackendMovesByTheDeltaAndLeavesClampingToTheDesktop) {
    fake.motion = PointerMotion::Relative;
    fake.fail_cursor_read = true;  // never read
    struct Case {
        const char* name;
        InputCommand cmd;
        std::vector<std::string> journal;
    };
    const std::vector<Case> cases = {
        {"move", Move{5, -7}, {"move by 5,-7"}},
        {"huge move, unclamped", Move{INT_MAX, INT_MIN}, {"move by 2147483647,-2147483648"}},
        {"glide 7 right", Glide{25, 7, 0},
         {"move by 1,0", "sleep 6", "move by 2,0", "sleep 6", "move by 2,0", "sleep 6", "move by 2,0"}},
        {"glide 3 left", Glide{25, -3, 0},
         {"sleep 6", "move by -1,0", "sleep 6", "move by -1,0", "sleep 6", "move by -1,0"}},
        {"glide adds up exactly", Glide{25, INT_MAX, INT_MIN},
         {"move by 536870911,-536870912", "sleep 6", "move by 536870912,-536870912", "sleep 6",
          "move by 536870912,-536870912", "sleep 6", "move by 536870912,-536870912"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.journal.clear();
        EXPECT_EQ(exec.run(c.cmd), std::nullopt);
        EXPECT_EQ(fake.journal, c.journal);
    }
    EXPECT_TRUE(fake.moves.empty());

    fake.fail_set_cursor = true;
    fake.journal.clear();
    EXPECT_EQ(exec.run(Glide{25, 8, 0}), (InjectionError{InjectionError::Kind::Simulate, kCursorMoveFailed}));
    EXPECT_TRUE(fake.journal.empty());
}

TEST_F(ExecutorTest, ButtonsAndClicks) {
    struct Case {
        const char* name;
        InputCommand cmd;
        std::vector<InjectedEvent> events;
    };
    const Case cases[] = {
        {"left down", Button{true, MouseButton::Left}, {mouse(0x0002)}},
        {"left up", Button{false, MouseButton::Left}, {mouse(0x0004)}},
        {"right down", Button{true, MouseButton::Right}, {mouse(0x0008)}},
        {"middle up", Button{false, MouseButton::Middle}, {mouse(0x0040)}},
        {"left click", Click{MouseButton::Left}, {mouse(0x0002), mouse(0x0004)}},
        {"right click", Click{MouseButton::Right}, {mouse(0x0008), mouse(0x0010)}},
        {"middle click", Click{MouseButton::Middle}, {mouse(0x0020), mouse(0x0040)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.sends.clear();
        EXPECT_EQ(exec.run(c.cmd), std::nullopt);
        EXPECT_EQ(fake.sends, Batches{c.events});
    }
    EXPECT_TRUE(exec.held_keys().empty());
    fake.reject = [](const auto&) { return true; };
    EXPECT_EQ(exec.run(Click{MouseButton::Left}), blocked());
}

TEST_F(ExecutorTest, WheelDeltasWrapAndCap) {
    struct Case {
        const char* name;
        Scroll scroll;
        Batches sends;
        std::int64_t vertical_clicks;
    };
    const Case cases[] = {
        {"down and right", {2, 1}, {{wheel(0x0800, -120)}, {wheel(0x1000, 240)}}, 1},
        {"up only", {0, -3}, {{wheel(0x0800, 360)}}, 3},
        {"left only", {-1, 0}, {{wheel(0x1000, -120)}}, 0},
        {"large is capped", {0, 1000}, {{wheel(0x0800, -120000)}}, 100},
        {"max wraps to +120", {0, INT_MAX}, {{wheel(0x0800, 120)}}, 1},
        {"min wraps to 0", {0, INT_MIN}, {{wheel(0x0800, 0)}}, 0},
        {"first wrapping value", {0, 17895698}, {{wheel(0x0800, 2147483536)}}, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.sends.clear();
        EXPECT_EQ(exec.run(c.scroll), std::nullopt);
        EXPECT_EQ(fake.sends, c.sends);
        const auto& first = std::get<MouseInput>(fake.sends.front().front());
        if (first.flags == mouse_flags::kWheel) {
            EXPECT_EQ(wheel_clicks(first.mouse_data), c.vertical_clicks);
        }
    }
    EXPECT_EQ(wheel_clicks(119), 0);
    EXPECT_EQ(wheel_clicks(-12000), 100);
    EXPECT_EQ(wheel_clicks(-11999), 99);
    EXPECT_EQ(wheel_clicks(INT_MIN), 100);

    // A failed vertical call skips the horizontal one.
    fake.sends.clear();
    reject_first(wheel(0x0800, -120));
    EXPECT_EQ(exec.run(Scroll{2, 1}), blocked());
    EXPECT_TRUE(fake.sends.empty());
    EXPECT_EQ(fake.journal.back(), "rejected 1");
}

TEST_F(ExecutorTest, KeysByVirtualKeyAndByLayout) {
    struct Case {
        const char* name;
        InputKey key;
        Batches sends;
    };
    const std::vector<Case> cases = {
        {"up is extended", InputKey::UpArrow, {{vk_down(0x26, 1), vk_up(0x26, 1)}}},
        {"escape", InputKey::Escape, {{vk_down(0x1B), vk_up(0x1B)}}},
        {"meta", InputKey::Meta, {{vk_down(0x5B), vk_up(0x5B)}}},
        {"volume up", InputKey::VolumeUp, {{vk_down(0xAF), vk_up(0xAF)}}},
        {"play", InputKey::MediaPlayPause, {{vk_down(0xB3), vk_up(0xB3)}}},
        {"c by scan code", InputKey::unicode(U'c'), {{sc_down(kScanC), sc_up(kScanC)}}},
        {"! without shift", InputKey::unicode(U'!'), {{sc_down(kScanOne), sc_up(kScanOne)}}},
        {"tab char", InputKey::unicode(U'\t'), {{vk_down(0x09), vk_up(0x09)}}},
        {"line feed", InputKey::unicode(U'\n'), {{vk_down(0x0D), vk_up(0x0D)}}},
        {"nul sends nothing", InputKey::unicode(U'\0'), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.sends.clear();
        fake.journal.clear();
        EXPECT_EQ(exec.run(Key{c.key}), std::nullopt);
        EXPECT_EQ(fake.sends, c.sends);
    }
    EXPECT_TRUE(exec.held_keys().empty());
}

TEST_F(ExecutorTest, UnicodeKeyFailuresSendNothing) {
    fake.scans['B'] = 0x10000;
    fake.scans['Q'] = 0;
    struct Case {
        const char* name;
        char32_t ch;
        InjectionError error;
    };
    const Case cases[] = {
        {"not on the layout", U'é', {InjectionError::Kind::InvalidInput, kNoKeyForChar}},
        {"outside the BMP", U'\U0001F600', {InjectionError::Kind::InvalidInput, kNoKeyForChar}},
        {"scan code too big", U'b', {InjectionError::Kind::InvalidInput, kScanCodeTooBig}},
        {"no scan code", U'q', {InjectionError::Kind::Mapping, kNoScanCode}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exec.run(Key{InputKey::unicode(c.ch)}), c.error);
    }
    EXPECT_TRUE(fake.journal.empty());
}

TEST_F(ExecutorTest, ChordPressesInOrderAndReleasesInReverse) {
    EXPECT_EQ(exec.run(Combo{{InputKey::Control}, InputKey::unicode(U'c')}), std::nullopt);
    EXPECT_EQ(fake.sends, (Batches{{vk_down(0x11)}, {sc_down(kScanC), sc_up(kScanC)}, {vk_up(0x11)}}));

    fake.sends.clear();
    EXPECT_EQ(exec.run(Combo{{InputKey::Control, InputKey::Shift, InputKey::Alt}, InputKey::Escape}), std::nullopt);
    EXPECT_EQ(fake.sends, (Batches{{vk_down(0x11)},
                                   {vk_down(0x10)},
                                   {vk_down(0x12)},
                                   {vk_down(0x1B), vk_up(0x1B)},
                                   {vk_up(0x12)},
                                   {vk_up(0x10)},
                                   {vk_up(0x11)}}));
    EXPECT_TRUE(exec.held_keys().empty());
}

TEST_F(ExecutorTest, ChordFailureRules) {
    {
        SCOPED_TRACE("a modifier press fails: stop, and release the ones already down, last first");
        reject_first(vk_down(0x12));
        EXPECT_EQ(exec.run(Combo{{InputKey::Control, InputKey::Shift, InputKey::Alt, InputKey::Meta},
                                 InputKey::unicode(U'c')}),
                  blocked());
        EXPECT_EQ(fake.sends, (Batches{{vk_down(0x11)}, {vk_down(0x10)}, {vk_up(0x10)}, {vk_up(0x11)}}));
        EXPECT_TRUE(exec.held_keys().empty());
    }
    {
        SCOPED_TRACE("a character modifier the layout lacks: the letter before it goes up again");
        fake.reject = nullptr;
        fake.sends.clear();
        const std::uint16_t scan_a = 0x1E;
        EXPECT_EQ(exec.run(Combo{{InputKey::unicode(U'a'), InputKey::unicode(U'ж')}, InputKey::unicode(U'x')}),
                  (InjectionError{InjectionError::Kind::InvalidInput, kNoKeyForChar}));
        EXPECT_EQ(fake.sends, (Batches{{sc_down(scan_a)}, {sc_up(scan_a)}}));
        EXPECT_TRUE(exec.held_keys().empty());
    }
    {
        SCOPED_TRACE("the key fails: modifiers still released, the key's error reported");
        fake.reject = nullptr;
        fake.sends.clear();
        EXPECT_EQ(exec.run(Combo{{InputKey::Control, InputKey::Shift}, InputKey::unicode(U'é')}),
                  (InjectionError{InjectionError::Kind::InvalidInput, kNoKeyForChar}));
        EXPECT_EQ(fake.sends, (Batches{{vk_down(0x11)}, {vk_down(0x10)}, {vk_up(0x10)}, {vk_up(0x11)}}));
        EXPECT_TRUE(exec.held_keys().empty());
    }
    {
        SCOPED_TRACE("a release fails: ignored, the key stays on the held list");
        fake.sends.clear();
        reject_first(vk_up(0x11));
        EXPECT_EQ(exec.run(Combo{{InputKey::Control, InputKey::Control}, InputKey::Tab}), std::nullopt);
        EXPECT_EQ(exec.held_keys(), (std::vector<InputKey>{InputKey::Control, InputKey::Control}));
    }
}

TEST_F(ExecutorTest, TextRunsTabsAndLineFeeds) {
    struct Case {
        const char* name;
        std::string text;
        Batches sends;
    };
    auto concat = [](std::vector<InjectedEvent> a, const std::vector<InjectedEvent>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<Case> cases = {
        {"words around a tab", "ab\tcd", {typed(u"ab"), {vk_down(0x09), vk_up(0x09)}, typed(u"cd")}},
        {"line feed and carriage return", "x\r\ny\n",
         {typed(u"x\r"), {vk_down(0x0D), vk_up(0x0D)}, typed(u"y"), {vk_down(0x0D), vk_up(0x0D)}}},
        {"only tabs", "\t\t", {{vk_down(0x09), vk_up(0x09)}, {vk_down(0x09), vk_up(0x09)}}},
        {"outside the BMP: two units, four events", "é😀",
         {concat(typed(u"é"), {uni_down(0xD83D), uni_up(0xD83D), uni_down(0xDE00), uni_up(0xDE00)})}},
        {"malformed bytes become U+FFFD", std::string("a\xff"), {typed(u"a\uFFFD")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.sends.clear();
        EXPECT_EQ(exec.run(Text{c.text}), std::nullopt);
        EXPECT_EQ(fake.sends, c.sends);
    }
}

TEST_F(ExecutorTest, TextWithNulTypesNothing) {
    for (std::string s : {std::string("x\0", 2), std::string("\0", 1), std::string("a\tb\0c", 5)}) {
        EXPECT_EQ(exec.run(Text{s}), (InjectionError{InjectionError::Kind::InvalidInput, kTextHasNull}));
    }
    EXPECT_TRUE(fake.journal.empty());
}

TEST_F(ExecutorTest, TextStopsAtTheFirstFailingCall) {
    reject_first(vk_down(0x09));
    EXPECT_EQ(exec.run(Text{"ab\tcd\tef"}), blocked());
    EXPECT_EQ(fake.sends, Batches{typed(u"ab")});
    EXPECT_EQ(fake.journal, (std::vector<std::string>{"send 4", "rejected 2"}));
}

TEST_F(ExecutorTest, TheBackendsOwnFailureIsReported) {
    fake.rejection = {InjectionError::Kind::Mapping, "no spare keycode"};
    reject_first(uni_down(u'a'));
    EXPECT_EQ(exec.run(Text{"ab"}), fake.rejection);
}

TEST_F(ExecutorTest, LongestTextIsOneCall) {
    std::string s;
    for (int i = 0; i < 2000; ++i) s += "😀";
    EXPECT_EQ(exec.run(Text{s}), std::nullopt);
    ASSERT_EQ(fake.sends.size(), 1u);
    EXPECT_EQ(fake.sends[0].size(), 8000u);
}

TEST(InjectionErrorTest, DescribesKindAndQuotedText) {
    EXPECT_EQ((InjectionError{InjectionError::Kind::Simulate, kCursorMoveFailed}).describe(),
              "Simulate(\"couldn't move the cursor\")");
    EXPECT_EQ((InjectionError{InjectionError::Kind::Mapping, "a \"b\"\\\n"}).describe(),
              "Mapping(\"a \\\"b\\\"\\\\\\n\")");
}

}  // namespace
}  // namespace mirovane
