/*
 * Table-driven tests of to_input_command, which turns a session Command into an optional
 * InputCommand, and of is_media_key. The bool argument turns non-zero pointer moves into glides.
 * Each Case pairs a command and that flag with the expected result, std::nullopt meaning nothing
 * to inject, and the loop labels failures with the case name. The table pins rounding and
 * saturation of pointer values, exact-case names, single-scalar keys, modifier handling, the text
 * cap counted in code points, fixed action chords, and that the session's own commands translate
 * to nothing.
 */
#include "input/translate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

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

// name only labels failures through SCOPED_TRACE; an empty expected means the command must
// translate to nothing.
struct Case {
    const char* name;
    Command cmd;
    bool glide;
    std::optional<InputCommand> expected;
};

// Gives n copies of unit back to back, or an empty string for n == 0; used to go one past the text
// cap.
std::string repeat(const std::string& unit, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s;
}

// One scalar in four bytes: 2001 copies are 8004 bytes and must come back as 2000 copies, 8000
// bytes.
const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600

// Names match only in lowercase ("Enter" and "Copy" give nothing). A single ASCII capital is
// lowered, while E acute keeps its capital. A key of two scalars, such as e plus a combining
// accent, gives nothing.
TEST(ToInputCommand, TranslatesEveryKindOfCommand) {
    // A NaN axis becomes 0 while the other axis still moves.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Worked values: 0.4 and -0.4 both round to 0, so the move is nothing; 2.5 gives 3 and -2.5
    // gives -3. 1e12 clamps to 2147483647 and -1e12 to -2147483648. With the flag set, Move{3, 4}
    // becomes Glide{25, 3, 4}, a move that rounds to zero still gives nothing, and scrolls ignore
    // the flag. Unknown modifiers are dropped and repeats kept; if none are left, a plain Key
    // results. An unknown key word gives nothing even with modifiers.
    const Case cases[] = {
        // Pointer: rounding half away from zero, saturation, the zero rule, glides.
        {"move below half is nothing", cmd::Move{0.4, -0.4}, false, std::nullopt},
        {"move half rounds up", cmd::Move{0.5, 0}, false, Move{1, 0}},
        {"move negative half rounds down", cmd::Move{-0.5, 0}, false, Move{-1, 0}},
        {"move 2.5 gives 3", cmd::Move{2.5, -2.5}, false, Move{3, -3}},
        {"move saturates high", cmd::Move{1e12, 0}, false, Move{2147483647, 0}},
        {"move saturates low", cmd::Move{-1e12, 0}, false, Move{-2147483647 - 1, 0}},
        {"move NaN counts as zero", cmd::Move{nan, 2}, false, Move{0, 2}},
        {"move over wifi", cmd::Move{3, 4}, false, Move{3, 4}},
        {"move over bluetooth glides", cmd::Move{3, 4}, true, Glide{25, 3, 4}},
        {"zero move over bluetooth is nothing", cmd::Move{0.2, 0}, true, std::nullopt},
        {"scroll small is nothing", cmd::Scroll{0, 0.2}, false, std::nullopt},
        {"scroll never glides", cmd::Scroll{1, -2}, true, Scroll{1, -2}},
        // Buttons.
        {"click right", cmd::Click{"right"}, false, Click{MouseButton::Right}},
        {"click middle", cmd::Click{"middle"}, false, Click{MouseButton::Middle}},
        {"click Right is left", cmd::Click{"Right"}, false, Click{MouseButton::Left}},
        {"click empty is left", cmd::Click{""}, false, Click{MouseButton::Left}},
        {"button down", cmd::Button{"right", true}, false, Button{true, MouseButton::Right}},
        {"button up", cmd::Button{"left", false}, false, Button{false, MouseButton::Left}},
        // Keys and chords.
        {"capital A lowers", cmd::Key{"A", {}}, false, Key{InputKey::unicode(U'a')}},
        {"enter", cmd::Key{"enter", {}}, false, Key{InputKey::Return}},
        {"Enter is nothing", cmd::Key{"Enter", {}}, false, std::nullopt},
        {"E acute unchanged", cmd::Key{"\xC3\x89", {}}, false, Key{InputKey::unicode(U'\u00C9')}},
        {"emoji key", cmd::Key{kEmoji, {}}, false, Key{InputKey::unicode(U'\U0001F600')}},
        {"tab character", cmd::Key{"\t", {}}, false, Key{InputKey::unicode(U'\t')}},
        {"two scalars is nothing", cmd::Key{"e\xCC\x81", {}}, false, std::nullopt},
        {"empty key is nothing", cmd::Key{"", {}}, false, std::nullopt},
        {"seekfwd is right arrow", cmd::Key{"seekfwd", {}}, false, Key{InputKey::RightArrow}},
        {"media key", cmd::Key{"playpause", {}}, false, Key{InputKey::MediaPlayPause}},
        {"volume key", cmd::Key{"voldown", {}}, false, Key{InputKey::VolumeDown}},
        {"win is meta", cmd::Key{"win", {}}, false, Key{InputKey::Meta}},
        {"ctrl with shift", cmd::Key{"ctrl", {"shift"}}, false, Combo{{InputKey::Shift}, InputKey::Control}},
        {"unknown modifier skipped, duplicates kept", cmd::Key{"x", {"zzz", "alt", "alt"}}, false,
         Combo{{InputKey::Alt, InputKey::Alt}, InputKey::unicode(U'x')}},
        {"only unknown modifiers gives a key", cmd::Key{"x", {"zzz"}}, false, Key{InputKey::unicode(U'x')}},
        {"unknown word with modifiers is nothing", cmd::Key{"hello", {"ctrl"}}, false, std::nullopt},
        {"opt and cmd as modifiers", cmd::Key{"tab", {"opt", "cmd"}}, false,
         Combo{{InputKey::Alt, InputKey::Meta}, InputKey::Tab}},
        // Text.
        {"text", cmd::Text{"hi"}, false, Text{"hi"}},
        {"empty text is nothing", cmd::Text{""}, false, std::nullopt},
        {"text keeps 2000 characters", cmd::Text{repeat("a", 2001)}, false, Text{repeat("a", 2000)}},
        {"text counts characters, not bytes", cmd::Text{repeat(kEmoji, 2001)}, false, Text{repeat(kEmoji, 2000)}},
        // Actions.
        {"copy", cmd::Action{"copy"}, false, Combo{{InputKey::Control}, InputKey::unicode(U'c')}},
        {"undo", cmd::Action{"undo"}, false, Combo{{InputKey::Control}, InputKey::unicode(U'z')}},
        {"paste", cmd::Action{"paste"}, false, Combo{{InputKey::Control}, InputKey::unicode(U'v')}},
        {"switch_app", cmd::Action{"switch_app"}, false, Combo{{InputKey::Alt}, InputKey::Tab}},
        {"search", cmd::Action{"search"}, false, Key{InputKey::Meta}},
        {"fullscreen", cmd::Action{"fullscreen"}, false, Key{InputKey::F11}},
        {"Copy is nothing", cmd::Action{"Copy"}, false, std::nullopt},
        // The session's own commands.
        {"volume", cmd::Volume{50}, false, std::nullopt},
        {"ping", cmd::Ping{}, false, std::nullopt},
        {"forget", cmd::Forget{}, false, std::nullopt},
        {"apps", cmd::Apps{}, false, std::nullopt},
        {"open", cmd::Open{"abc"}, false, std::nullopt},
        {"url", cmd::Url{"https://example.com"}, false, std::nullopt},
        {"icon", cmd::Icon{"abc"}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing the optionals also checks which kind of InputCommand came out, not only its
        // values.
        EXPECT_EQ(to_input_command(c.cmd, c.glide), c.expected);
    }
}

// Each of the six names must also resolve through key_for_name, so every media key can be
// injected.
TEST(IsMediaKey, MatchesExactlyTheSixNames) {
    for (const char* name : {"next", "prev", "mute", "volup", "voldown", "playpause"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(is_media_key(name));
        EXPECT_TRUE(key_for_name(name).has_value());
    }
    // seekfwd has a key (right arrow) but is not a media key. Matching is case-sensitive, so
    // "Mute" fails, and near names such as "play" and "enter" do not match either.
    for (const char* name : {"seekfwd", "seekback", "Mute", "", "play", "enter"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(is_media_key(name));
    }
}

}  // namespace
}  // namespace mirovane
