/*
 * Checks how EventReader turns injected keyboard and mouse events into desktop events. It covers
 * named keys by keysym and evdev code, UTF-16 units joined into characters even across calls, scan
 * codes as layout keys, buttons, and wheel deltas with notch counts. dispatch and inject_batch are
 * checked for handing events to a callback, passing back its error, and releasing what a failed
 * batch left pressed.
 */
#include "platform/linux/input_translation.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <climits>
#include <vector>

namespace mirovane::linux_input {
namespace {

using Read = std::variant<DesktopEvent, InjectionError>;

// A virtual-key event; a release adds key_flags::kKeyUp to any extra flags, and the second field
// stays 0.
InjectedEvent vk_event(std::uint16_t v, bool down, std::uint32_t ext = 0) {
    return KeyboardInput{v, 0, ext | (down ? 0u : key_flags::kKeyUp), kInjectedExtraInfo};
}
// A UTF-16 code unit carried in the second field under kUnicode.
InjectedEvent unit(char16_t u, bool down) {
    return KeyboardInput{0, u, key_flags::kUnicode | (down ? 0u : key_flags::kKeyUp), kInjectedExtraInfo};
}
// A scan code carried in the second field under kScanCode.
InjectedEvent scan(std::uint16_t code, bool down) {
    return KeyboardInput{0, code, key_flags::kScanCode | (down ? 0u : key_flags::kKeyUp), kInjectedExtraInfo};
}
// Mouse flags, with data carrying the wheel delta.
InjectedEvent mouse(std::uint32_t flags, std::int32_t data = 0) { return MouseInput{flags, data, kInjectedExtraInfo}; }

// Each key must read as the same keysym and evdev code, pressed and released.
TEST(InputTranslation, NamedKeysByKeysymAndEvdevCode) {
    struct Case {
        std::uint16_t vk;
        std::uint32_t keysym;
        std::uint16_t evdev;
    };
    const Case cases[] = {
        {vk::kUp, XKB_KEY_Up, KEY_UP},
        {vk::kDown, XKB_KEY_Down, KEY_DOWN},
        {vk::kLeft, XKB_KEY_Left, KEY_LEFT},
        {vk::kRight, XKB_KEY_Right, KEY_RIGHT},
        {vk::kEscape, XKB_KEY_Escape, KEY_ESC},
        {vk::kTab, XKB_KEY_Tab, KEY_TAB},
        {vk::kBack, XKB_KEY_BackSpace, KEY_BACKSPACE},
        {vk::kReturn, XKB_KEY_Return, KEY_ENTER},
        {vk::kSpace, XKB_KEY_space, KEY_SPACE},
        {vk::kLWin, XKB_KEY_Super_L, KEY_LEFTMETA},
        {vk::kMenu, XKB_KEY_Alt_L, KEY_LEFTALT},
        {vk::kShift, XKB_KEY_Shift_L, KEY_LEFTSHIFT},
        {vk::kControl, XKB_KEY_Control_L, KEY_LEFTCTRL},
        {vk::kF11, XKB_KEY_F11, KEY_F11},
        {vk::kMediaNextTrack, XKB_KEY_XF86AudioNext, KEY_NEXTSONG},
        {vk::kMediaPrevTrack, XKB_KEY_XF86AudioPrev, KEY_PREVIOUSSONG},
        {vk::kMediaPlayPause, XKB_KEY_XF86AudioPlay, KEY_PLAYPAUSE},
        {vk::kVolumeMute, XKB_KEY_XF86AudioMute, KEY_MUTE},
        {vk::kVolumeDown, XKB_KEY_XF86AudioLowerVolume, KEY_VOLUMEDOWN},
        {vk::kVolumeUp, XKB_KEY_XF86AudioRaiseVolume, KEY_VOLUMEUP},
    };
    EventReader reader;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vk);
        EXPECT_EQ(reader.read(vk_event(c.vk, true)), (Read{NamedKey{c.keysym, c.evdev, true}}));
        // The extended flag changes nothing here.
        EXPECT_EQ(reader.read(vk_event(c.vk, false, key_flags::kExtendedKey)), (Read{NamedKey{c.keysym, c.evdev, false}}));
    }
    // A code outside the table reads as kMeaninglessEvent.
    EXPECT_EQ(reader.read(vk_event(0x07, true)), Read{kMeaninglessEvent});
}

// Characters with no named keysym get the code point plus 0x01000000, so U+2603 gives 0x01002603.
TEST(InputTranslation, CharactersJoinSurrogatesAndKeepTheirKeysyms) {
    struct Case {
        const char* name;
        std::vector<InjectedEvent> events;
        std::vector<Read> reads;
    };
    // 0xD83D then 0xDE00 join as ((0xD83D - 0xD800) << 10) + (0xDE00 - 0xDC00) + 0x10000 =
    // 0x1F600. The high unit's press and release both read as Pending, and the low unit's release
    // repeats the joined character. Scan code 300 passes through as a layout key unchanged.
    const std::vector<Case> cases = {
        {"latin letter", {unit(u'a', true), unit(u'a', false)},
         {CharKey{U'a', XKB_KEY_a, true}, CharKey{U'a', XKB_KEY_a, false}}},
        {"named keysyms", {unit(u'é', true), unit(0x0430, true), unit(u'\r', true), unit(u'€', true)},
         {CharKey{U'é', XKB_KEY_eacute, true}, CharKey{0x0430, XKB_KEY_Cyrillic_a, true},
          CharKey{U'\r', XKB_KEY_Return, true}, CharKey{U'€', XKB_KEY_EuroSign, true}}},
        {"no named keysym", {unit(0x2603, true)}, {CharKey{0x2603, 0x01002603, true}}},
        {"surrogate pair",
         {unit(0xD83D, true), unit(0xD83D, false), unit(0xDE00, true), unit(0xDE00, false)},
         {Pending{}, Pending{}, CharKey{U'\U0001F600', 0x0101F600, true}, CharKey{U'\U0001F600', 0x0101F600, false}}},
        {"low surrogate alone", {unit(0xDE00, true)}, {kMeaninglessEvent}},
        {"layout key", {scan(0x2E, true), scan(300, false)}, {LayoutKey{0x2E, true}, LayoutKey{300, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventReader reader;
        std::vector<Read> reads;
        // One reader per case reads every event in order, so a pair's state carries from event to
        // event.
        for (const auto& e : c.events) reads.push_back(reader.read(e));
        EXPECT_EQ(reads, c.reads);
    }
}

// The high surrogate stays in the reader between calls, so a pair split across separate reads
// still joins, and the pair ends after the low unit's release.
TEST(InputTranslation, SurrogatePairSpansBatches) {
    EventReader reader;
    EXPECT_EQ(reader.read(unit(0xD83D, true)), Read{Pending{}});
    EXPECT_EQ(reader.read(unit(0xD83D, false)), Read{Pending{}});
    // Another reader's state is its own.
    EXPECT_EQ(EventReader().read(unit(0xDE00, true)), Read{kMeaninglessEvent});
    EXPECT_EQ(reader.read(unit(0xDE00, true)), (Read{CharKey{U'\U0001F600', 0x0101F600, true}}));
    EXPECT_EQ(reader.read(unit(0xDE00, false)), (Read{CharKey{U'\U0001F600', 0x0101F600, false}}));
    // The pair is over: a low surrogate now stands alone.
    EXPECT_EQ(reader.read(unit(0xDE00, true)), Read{kMeaninglessEvent});
}

TEST(InputTranslation, ButtonsAndWheel) {
    struct Case {
        const char* name;
        InjectedEvent event;
        Read read;
        std::int64_t notches;
    };
    // Vertical deltas flip sign while horizontal ones keep it. Notches count whole 120s in the
    // delta's size, so 119 gives 0 and 360 gives 3, capped at kMaxWheelClicks, which -120000
    // reaches. INT_MIN flips to 2147483648, a value only a 64-bit field holds.
    const Case cases[] = {
        {"left down", mouse(mouse_flags::kLeftDown), PointerButton{BTN_LEFT, true}, 0},
        {"left up", mouse(mouse_flags::kLeftUp), PointerButton{BTN_LEFT, false}, 0},
        {"middle down", mouse(mouse_flags::kMiddleDown), PointerButton{BTN_MIDDLE, true}, 0},
        {"middle up", mouse(mouse_flags::kMiddleUp), PointerButton{BTN_MIDDLE, false}, 0},
        {"right down", mouse(mouse_flags::kRightDown), PointerButton{BTN_RIGHT, true}, 0},
        {"right up", mouse(mouse_flags::kRightUp), PointerButton{BTN_RIGHT, false}, 0},
        {"wheel toward the user scrolls down", mouse(mouse_flags::kWheel, -120), Wheel{Axis::Vertical, 120}, 1},
        {"wheel away scrolls up", mouse(mouse_flags::kWheel, 360), Wheel{Axis::Vertical, -360}, 3},
        {"tilt right", mouse(mouse_flags::kHWheel, 240), Wheel{Axis::Horizontal, 240}, 2},
        {"tilt left", mouse(mouse_flags::kHWheel, -120), Wheel{Axis::Horizontal, -120}, 1},
        {"part of a notch", mouse(mouse_flags::kWheel, 119), Wheel{Axis::Vertical, -119}, 0},
        {"capped", mouse(mouse_flags::kWheel, -120000), Wheel{Axis::Vertical, 120000}, kMaxWheelClicks},
        {"lowest delta", mouse(mouse_flags::kWheel, INT_MIN), Wheel{Axis::Vertical, 2147483648LL}, kMaxWheelClicks},
        {"unknown flags", mouse(0x0001), kMeaninglessEvent, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Read read = EventReader().read(c.event);
        EXPECT_EQ(read, c.read);
        // notches is checked only when the read is a Wheel.
        if (const auto* e = std::get_if<DesktopEvent>(&read); e && std::holds_alternative<Wheel>(*e)) {
            EXPECT_EQ(std::get<Wheel>(*e).notches(), c.notches);
        }
    }
}

// dispatch hands the decoded event to the callback and returns its outcome; an event that decodes
// to an error comes back without a call, so seen holds only the right button.
TEST(InputTranslation, DispatchHandsOverTheMeaningOrFailsWithoutCalling) {
    EventReader reader;
    std::vector<DesktopEvent> seen;
    auto record = [&](const auto& ev) -> InjectOutcome {
        seen.emplace_back(ev);
        return std::nullopt;
    };
    EXPECT_EQ(reader.dispatch(mouse(mouse_flags::kRightDown), record), std::nullopt);
    EXPECT_EQ(reader.dispatch(unit(0xDE00, true), record), kMeaninglessEvent);
    EXPECT_EQ(seen, (std::vector<DesktopEvent>{PointerButton{BTN_RIGHT, true}}));
    // The callback's own error is returned unchanged.
    const InjectionError refused{InjectionError::Kind::Simulate, "refused"};
    EXPECT_EQ(reader.dispatch(vk_event(vk::kTab, true), [&](const auto&) -> InjectOutcome { return refused; }), refused);
}

// A batch that fails part way first releases what it pressed and left down, the last press
// first; a failed press counts only when it may still reach the desktop.
TEST(InputTranslation, AFailedBatchReleasesWhatItPressedLastFirst) {
    // Only late counts as may-still-arrive, through the predicate passed to inject_batch below.
    const InjectionError late{InjectionError::Kind::Simulate, "late"};
    const InjectionError refused{InjectionError::Kind::Simulate, "refused"};
    struct Case {
        const char* name;
        std::vector<InjectedEvent> batch;
        std::size_t fails_at;        // the event whose injection fails
        InjectionError failure;
        std::vector<DesktopEvent> injected;  // every event handed over, in order
    };
    const NamedKey ctrl{XKB_KEY_Control_L, KEY_LEFTCTRL, true}, ctrl_up{XKB_KEY_Control_L, KEY_LEFTCTRL, false};
    const LayoutKey c{54, true}, c_up{54, false};
    const Case cases[] = {
        {"a key's press is refused: nothing went down", {scan(54, true), scan(54, false)}, 0, refused, {c}},
        {"a key's press is late: it may arrive, so it goes up", {scan(54, true), scan(54, false)}, 0, late, {c, c_up}},
        {"a held modifier and a late key: both up, the key first",
         {vk_event(vk::kControl, true), scan(54, true), scan(54, false)}, 1, late, {ctrl, c, c_up, ctrl_up}},
        {"a button's release fails: it is sent once more",
         {mouse(mouse_flags::kLeftDown), mouse(mouse_flags::kLeftUp)}, 1, refused,
         {PointerButton{BTN_LEFT, true}, PointerButton{BTN_LEFT, false}, PointerButton{BTN_LEFT, false}}},
        {"text whose next character fails: the ones before are up already",
         {unit(u'a', true), unit(u'a', false), unit(u'b', true), unit(u'b', false)}, 2, refused,
         {CharKey{U'a', XKB_KEY_a, true}, CharKey{U'a', XKB_KEY_a, false}, CharKey{U'b', XKB_KEY_b, true}}},
    };
    for (const auto& c_ : cases) {
        SCOPED_TRACE(c_.name);
        EventReader reader;
        BatchPresses presses;
        std::vector<DesktopEvent> injected;
        std::size_t index = 0;
        // Records each event handed over and fails the one at fails_at; index counts every call,
        // releases included.
        auto inject = [&](const auto& ev) -> InjectOutcome {
            injected.emplace_back(ev);
            return index++ == c_.fails_at ? InjectOutcome(c_.failure) : std::nullopt;
        };
        // The batch returns the failure it met, and presses ends with nothing owed.
        EXPECT_EQ(inject_batch(reader, c_.batch, presses, inject, [&](const InjectionError& e) { return e == late; }),
                  c_.failure);
        EXPECT_EQ(injected, c_.injected);
        EXPECT_TRUE(presses.owed().empty());
    }
    // A batch that goes through leaves its presses down, for the chord that made them.
    EventReader reader;
    BatchPresses presses;
    auto ok = [](const auto&) -> InjectOutcome { return std::nullopt; };
    EXPECT_EQ(inject_batch(reader, std::vector<InjectedEvent>{vk_event(vk::kControl, true)}, presses, ok,
                           [](const InjectionError&) { return true; }),
              std::nullopt);
    // owed holds the release of the Control press the batch left down.
    EXPECT_EQ(presses.owed(), std::vector<DesktopEvent>{ctrl_up});
}

}  // namespace
}  // namespace mirovane::linux_input
