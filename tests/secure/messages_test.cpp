/*
 * Table tests for the message codec: read_plain for outer messages, parse_command for the commands
 * carried inside them, read_phone_hello and check_phone_hello for a phone's greeting, and
 * write_message and write_paired_info for exact output bytes. Each reader either yields a typed
 * value or nothing. The tables show the readers accept an object with keys in any order or a
 * positional array. They refuse duplicate or missing fields, wrong types, anything but whitespace
 * after the value, NUL bytes and bad UTF-8. read_plain and parse_command also refuse nesting past
 * 127 levels. The writers emit keys in byte order and write unknown values as null.
 */
#include "secure/messages.h"

#include <gtest/gtest.h>

#include "secure/hex.h"

namespace mirovane {
namespace {

using test::bytes_of;

// With `arrays` at 126 the value has the outer object plus 126 arrays, 127 levels, which
// read_plain and parse_command accept. 127 arrays make 128 levels, which both refuse.
std::string nested_under_ignored_key(const std::string& head, int arrays) {
    // `head` is an object without its closing brace; the outer object is level 1.
    return head + ",\"zz\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
}

// One row of a table: `readable` says whether the reader returns a value for `input`.
struct Case {
    const char* name;
    std::string input;
    bool readable;
};

// `text` with a NUL byte and then `rest` after it.
std::string nul_then(const std::string& text, const std::string& rest) { return text + std::string(1, '\0') + rest; }

// Keys may come in any order, and unknown keys may hold any valid value. The tag, however, must be
// a lower-case string naming a known outer message, each known key may appear only once, and every
// field the message needs must be present with the right type.
TEST(ReadPlain, TableOfCases) {
    // A UTF-8 byte-order mark. Text that starts with it is refused.
    const std::string bom = "\xEF\xBB\xBF";
    // The hello rows show that `v` must be a plain non-negative integer up to 4294967295 (2^32 -
    // 1). A fraction, an exponent, a minus sign (even on 0), a string, or 2^32 itself is refused.
    const Case cases[] = {
        {"x, tag first", R"({"t":"x","c":"AA=="})", true},
        {"x, tag last", R"({"c":"AA==","t":"x"})", true},
        {"unknown key with a nested value", R"({"t":"x","c":"","zz":{"a":[1,2.5,{"b":null}],"t":5}})", true},
        {"duplicate tag", R"({"t":"x","t":"x","c":""})", false},
        {"missing tag", R"({"c":""})", false},
        {"numeric tag", R"({"t":1,"c":""})", false},
        {"null tag", R"({"t":null,"c":""})", false},
        {"tag in capitals", R"({"t":"X","c":""})", false},
        {"unknown tag", R"({"t":"pake2","c":""})", false},
        {"outer ping", R"({"t":"ping"})", false},
        {"escaped key and tag", R"({"\u0074":"\u0078","c":""})", true},
        {"missing field", R"({"t":"hello","id":"a","e":"b"})", false},
        {"duplicate field", R"({"t":"x","c":"a","c":"b"})", false},
        {"null for a string field", R"({"t":"x","c":null})", false},
        {"number for a string field", R"({"t":"x","c":5})", false},
        {"pake1", R"({"t":"pake1","T":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="})", true},
        {"pake3", R"({"t":"pake3","mac":"","box":""})", true},
        {"hello v 1", R"({"t":"hello","id":"a","e":"b","v":1})", true},
        {"hello v max", R"({"t":"hello","id":"a","e":"b","v":4294967295})", true},
        {"hello v 2.0", R"({"t":"hello","id":"a","e":"b","v":2.0})", false},
        {"hello v 2e0", R"({"t":"hello","id":"a","e":"b","v":2e0})", false},
        {"hello v -0", R"({"t":"hello","id":"a","e":"b","v":-0})", false},
        {"hello v -1", R"({"t":"hello","id":"a","e":"b","v":-1})", false},
        {"hello v 2^32", R"({"t":"hello","id":"a","e":"b","v":4294967296})", false},
        {"hello v string", R"({"t":"hello","id":"a","e":"b","v":"2"})", false},
        {"array x", R"(["x","AA=="])", true},
        {"array hello", R"(["hello","a","b",2])", true},
        {"array x missing field", R"(["x"])", false},
        {"array x extra field", R"(["x","a","b"])", false},
        {"empty array", "[]", false},
        {"array with non-string tag", R"([1,"a"])", false},
        {"trailing whitespace", "{\"t\":\"x\",\"c\":\"\"} \t\r\n", true},
        {"leading whitespace", " \n{\"t\":\"x\",\"c\":\"\"}", true},
        {"trailing garbage", R"({"t":"x","c":""}x)", false},
        {"two values", R"({"t":"x","c":""}{"t":"x","c":""})", false},
        {"NUL then garbage after the value", nul_then(R"({"T":"AA==","t":"pake1"})", "garbage"), false},
        {"NUL alone after the value", nul_then(R"({"t":"x","c":""})", ""), false},
        {"NUL after trailing whitespace", nul_then("{\"t\":\"x\",\"c\":\"\"} ", "}"), false},
        {"NUL inside a string", "{\"t\":\"x\",\"c\":\"A" + std::string(1, '\0') + "A\"}", false},
        {"NUL before the value", nul_then("", R"({"t":"x","c":""})"), false},
        {"top-level string", R"("x")", false},
        {"top-level number", "1", false},
        {"top-level null", "null", false},
        {"empty text", "", false},
        {"byte-order mark", bom + R"({"t":"x","c":""})", false},
        {"comment", R"({"t":"x","c":""/*c*/})", false},
        {"trailing comma", R"({"t":"x","c":"",})", false},
        {"NaN under an ignored key", R"({"t":"x","c":"","zz":NaN})", false},
        {"raw control character", "{\"t\":\"x\",\"c\":\"a\x01\"}", false},
        {"lone surrogate escape", R"({"t":"x","c":"\ud800"})", false},
        {"surrogate pair escape", R"({"t":"x","c":"\ud83d\ude00"})", true},
        {"invalid UTF-8", "{\"t\":\"x\",\"c\":\"\xff\"}", false},
        {"127 levels under an ignored key", nested_under_ignored_key(R"({"t":"x","c":"")", 126), true},
        {"128 levels under an ignored key", nested_under_ignored_key(R"({"t":"x","c":"")", 127), false},
        {"128 levels of arrays", std::string(128, '[') + std::string(128, ']'), false},
    };
    // The array rows take the tag first and then the fields in a fixed order, with exactly as many
    // elements as the message has fields.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only whether a value comes back is checked here. The Values test checks what that value
        // holds.
        EXPECT_EQ(read_plain(c.input).has_value(), c.readable);
    }
}

TEST(ReadPlain, Values) {
    // The keys are in an unusual order. Fields come back as the strings that were sent, not
    // decoded, and `v` comes back as an unsigned integer.
    auto hello = read_plain(R"({"v":2,"e":"E","id":"0123456789abcdef","t":"hello"})");
    ASSERT_TRUE(hello);
    auto& h = std::get<plain::Hello>(*hello);
    EXPECT_EQ(h.id, "0123456789abcdef");
    EXPECT_EQ(h.e, "E");
    EXPECT_EQ(h.v, 2u);
    auto x1 = read_plain(R"({"t":"x","c":"AA=="})");
    // The array form gives the same X as the object form.
    auto x2 = read_plain(R"(["x","AA=="])");
    ASSERT_TRUE(x1 && x2);
    EXPECT_EQ(std::get<plain::X>(*x1).c, "AA==");
    EXPECT_EQ(std::get<plain::X>(*x2).c, "AA==");
    auto p3 = read_plain(R"({"box":"B","mac":"M","t":"pake3"})");
    ASSERT_TRUE(p3);
    EXPECT_EQ(std::get<plain::Pake3>(*p3).mac, "M");
    EXPECT_EQ(std::get<plain::Pake3>(*p3).box, "B");
    // The key "T" is distinct from the tag key "t" because keys are case-sensitive. Its value
    // lands in the field `t`.
    auto p1 = read_plain(R"({"T":"T1","t":"pake1"})");
    ASSERT_TRUE(p1);
    EXPECT_EQ(std::get<plain::Pake1>(*p1).t, "T1");
}

// Wraps the text as bytes, since parse_command takes bytes rather than a string.
std::optional<Command> cmd_of(std::string_view text) { return parse_command(bytes_of(text)); }

// Numbers for move and scroll may be fractional, but 1e400 exceeds a double and is refused. Volume
// must be an integer from 0 to 255. mods may be absent or an array of strings, but not null,
// nested or mixed.
TEST(ParseCommand, TableOfCases) {
    // Text must be valid UTF-8, so a bad continuation byte, an overlong encoding and an encoded
    // surrogate are all refused. An outer message tag such as hello is not a command.
    const Case cases[] = {
        {"move", R"({"t":"move","dx":1,"dy":-2.5})", true},
        {"move dx as string", R"({"t":"move","dx":"1","dy":0})", false},
        {"move dx too large", R"({"t":"move","dx":1e400,"dy":0})", false},
        {"scroll", R"({"t":"scroll","dx":0,"dy":3})", true},
        {"click", R"({"t":"click","b":"left"})", true},
        {"button", R"({"t":"button","b":"left","down":true})", true},
        {"button down as string", R"({"t":"button","b":"left","down":"true"})", false},
        {"volume 255", R"({"t":"volume","v":255})", true},
        {"volume 256", R"({"t":"volume","v":256})", false},
        {"volume -1", R"({"t":"volume","v":-1})", false},
        {"volume 50.5", R"({"t":"volume","v":50.5})", false},
        {"key without mods", R"({"t":"key","k":"a"})", true},
        {"key with mods", R"({"t":"key","k":"a","mods":["ctrl","shift"]})", true},
        {"key with empty mods", R"({"t":"key","k":"a","mods":[]})", true},
        {"key with null mods", R"({"t":"key","k":"a","mods":null})", false},
        {"key with a number in mods", R"({"t":"key","k":"a","mods":["ctrl",1]})", false},
        {"key with nested mods", R"({"t":"key","k":"a","mods":[["ctrl"]]})", false},
        {"key array without mods", R"(["key","a"])", true},
        {"key array with mods", R"(["key","a",["ctrl"]])", true},
        {"text", R"({"t":"text","s":"héllo ✓"})", true},
        {"text with invalid UTF-8", "{\"t\":\"text\",\"s\":\"\xc3\x28\"}", false},
        {"text with an overlong encoding", "{\"t\":\"text\",\"s\":\"\xc0\xaf\"}", false},
        {"text with an encoded surrogate", "{\"t\":\"text\",\"s\":\"\xed\xa0\x80\"}", false},
        {"action", R"({"t":"action","a":"copy"})", true},
        {"ping", R"({"t":"ping"})", true},
        {"ping with an unknown key", R"({"t":"ping","x":[1,{"y":2}]})", true},
        {"ping array", R"(["ping"])", true},
        {"ping array with an element", R"(["ping",1])", false},
        {"forget", R"({"t":"forget"})", true},
        {"apps", R"({"t":"apps"})", true},
        {"open", R"({"t":"open","id":"abc"})", true},
        {"url", R"({"t":"url","u":"https://example.org/"})", true},
        {"icon", R"({"t":"icon","id":"abc"})", true},
        {"outer tag inside", R"({"t":"hello","id":"a","e":"b","v":2})", false},
        {"NUL then garbage after the value", nul_then(R"({"t":"ping"})", "]]"), false},
        {"128 levels under an ignored key", nested_under_ignored_key(R"({"t":"ping")", 127), false},
        {"127 levels under an ignored key", nested_under_ignored_key(R"({"t":"ping")", 126), true},
    };
    // In array form the trailing mods of key may be left out, while ping takes no further element.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cmd_of(c.input).has_value(), c.readable);
    }
}

TEST(ParseCommand, Values) {
    // 1e2 is read as 100.0, so exponents are allowed in move distances.
    auto mv = cmd_of(R"({"t":"move","dx":1e2,"dy":-0.5})");
    ASSERT_TRUE(mv);
    EXPECT_EQ(std::get<cmd::Move>(*mv).dx, 100.0);
    EXPECT_EQ(std::get<cmd::Move>(*mv).dy, -0.5);
    auto vol = cmd_of(R"({"t":"volume","v":255})");
    ASSERT_TRUE(vol);
    EXPECT_EQ(std::get<cmd::Volume>(*vol).v, 255);
    // mods keep their order: ctrl stays before alt.
    auto key = cmd_of(R"({"mods":["ctrl","alt"],"k":"del","t":"key"})");
    ASSERT_TRUE(key);
    EXPECT_EQ(std::get<cmd::Key>(*key).k, "del");
    EXPECT_EQ(std::get<cmd::Key>(*key).mods, (std::vector<std::string>{"ctrl", "alt"}));
    // Leaving mods out gives an empty list.
    auto bare = cmd_of(R"(["key","a"])");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(std::get<cmd::Key>(*bare).mods.empty());
    // The array form of button is the tag, then the button name, then the down flag.
    auto btn = cmd_of(R"(["button","right",false])");
    ASSERT_TRUE(btn);
    EXPECT_EQ(std::get<cmd::Button>(*btn).b, "right");
    EXPECT_FALSE(std::get<cmd::Button>(*btn).down);
    auto text = cmd_of(R"({"t":"text","s":"a\"\\\n\u00e9"})");
    ASSERT_TRUE(text);
    EXPECT_EQ(std::get<cmd::Text>(*text).s, "a\"\\\n\xc3\xa9");
}

TEST(ReadPhoneHello, TableOfCases) {
    // 1000 arrays under an unknown key. Unlike read_plain and parse_command, read_phone_hello
    // accepts this depth.
    const std::string deep = R"({"name":"P","pk":"K","zz":)" + std::string(1000, '[') + std::string(1000, ']') + "}";
    // The array form is exactly [name, pk]. Unknown keys in the object form are ignored.
    const Case cases[] = {
        {"object", R"({"name":"Pixel","pk":"K"})", true},
        {"keys reversed", R"({"pk":"K","name":"Pixel"})", true},
        {"array form", R"(["Pixel","K"])", true},
        {"array form with an extra element", R"(["Pixel","K",1])", false},
        {"missing pk", R"({"name":"Pixel"})", false},
        {"duplicate name", R"({"name":"a","name":"b","pk":"K"})", false},
        {"pk as number", R"({"name":"a","pk":1})", false},
        {"unknown key", R"({"name":"a","pk":"K","t":"x"})", true},
        {"deep value under an ignored key", deep, true},
        {"invalid UTF-8 in the name", "{\"name\":\"\xff\",\"pk\":\"K\"}", false},
        {"byte-order mark", "\xEF\xBB\xBF{\"name\":\"a\",\"pk\":\"K\"}", false},
        {"top-level string", R"("a")", false},
        {"NUL then garbage after the value", nul_then(R"({"name":"a","pk":"K"})", "x"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_phone_hello(bytes_of(c.input)).has_value(), c.readable);
    }
}

// The accepted key text is 44 characters ending in '=', the length of base64 for 32 bytes (11
// groups of 4). 43 characters without the pad, 4 characters, and an empty string are all refused.
TEST(CheckPhoneHello, NeedsThe44CharacterKeyText) {
    const std::string pk(43, 'A');
    EXPECT_TRUE(check_phone_hello({"a", pk + "="}));
    EXPECT_FALSE(check_phone_hello({"a", pk}));
    EXPECT_FALSE(check_phone_hello({"a", "AAAA"}));
    EXPECT_FALSE(check_phone_hello({"a", ""}));
}

// A 32-byte value with every byte set to `b`, used to fill key fields.
Bytes32 filled(std::uint8_t b) {
    Bytes32 a;
    a.fill(b);
    return a;
}

// Output keys are sorted by byte value, so upper-case S comes before mac and t. Every known field
// is written even when its value is unknown, as null.
TEST(WriteMessage, ExactBytesOfEveryHelperMessage) {
    // The expected text of a 32-byte key field is 44 characters of base64 ending in one '='.
    const std::string k44 = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
    const std::string k44b = "AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI=";
    const struct { const char* name; HelperMessage msg; std::string text; } cases[] = {
        {"pake2", out::Pake2{filled(1), filled(2)}, R"({"S":")" + k44 + R"(","mac":")" + k44b + R"(","t":"pake2"})"},
        {"waiting", out::Waiting{}, R"({"t":"waiting"})"},
        {"paired", out::Paired{{1, 2, 3}}, R"({"box":"AQID","t":"paired"})"},
        {"hello_ack", out::HelloAck{filled(1)}, R"({"e":")" + k44 + R"(","t":"hello_ack"})"},
        {"error update_app", refusal(Refusal::UpdateApp),
         R"({"code":"update_app","msg":"This version of Mirovane is too old for this computer. Update the app.","t":"error"})"},
        {"error bad_code", refusal(Refusal::BadCode),
         R"({"code":"bad_code","msg":"That code doesn't match. Check the code in the helper.","t":"error"})"},
        {"x", out::X{{0xff, 0xfe}}, R"({"c":"//4=","t":"x"})"},
        {"welcome", out::Welcome{.name = "desk \"one\"/\\", .version = "1.0.0"},
         R"({"name":"desk \"one\"/\\","os":"linux","proto":2,"t":"welcome","version":"1.0.0"})"},
        {"now, all unknown", out::Now{},
         R"({"app":null,"artist":null,"muted":null,"playing":null,"t":"now","title":null,"volume":null})"},
        {"now, all known", out::Now{"Player", "Ärtist", "Tab\there\x01\x1f", false, true, 42},
         "{\"app\":\"Player\",\"artist\":\"Ärtist\",\"muted\":false,\"playing\":true,\"t\":\"now\","
         "\"title\":\"Tab\\there\\u0001\\u001f\",\"volume\":42}"},
        {"pong", out::Pong{}, R"({"t":"pong"})"},
        {"opened ok", out::Opened{true, std::nullopt}, R"({"ok":true,"t":"opened","why":null})"},
        {"opened busy", out::Opened{false, "busy"}, R"({"ok":false,"t":"opened","why":"busy"})"},
        {"apps", out::Apps{true, {{"abc", "Files"}, {"def", "Web\n"}}},
         R"({"enabled":true,"list":[{"id":"abc","n":"Files"},{"id":"def","n":"Web\n"}],"t":"apps"})"},
        {"apps off", out::Apps{}, R"({"enabled":false,"list":[],"t":"apps"})"},
        {"icon", out::Icon{"abc", "iVBO"}, R"({"id":"abc","png":"iVBO","t":"icon"})"},
        {"icon none", out::Icon{"abc", std::nullopt}, R"({"id":"abc","png":null,"t":"icon"})"},
        {"removed", out::Removed{}, R"({"t":"removed"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // welcome adds the fixed os and proto fields. The quote and backslash in the name are
        // escaped, while the slash is not.
        EXPECT_EQ(write_message(c.msg), c.text);
    }
    // The lengths pin the refusal texts as wholes: 112 bytes for update_app and 106 for unpaired.
    EXPECT_EQ(write_message(refusal(Refusal::UpdateApp)).size(), 112u);
    EXPECT_EQ(write_message(refusal(Refusal::Unpaired)).size(), 106u);
}

// Removed shares the code unpaired with Unpaired and differs only in its message.
TEST(WriteMessage, RefusalTexts) {
    EXPECT_EQ(write_message(refusal(Refusal::Disabled)),
              R"({"code":"disabled","msg":"Remote control is turned off on this computer.","t":"error"})");
    EXPECT_EQ(write_message(refusal(Refusal::Denied)),
              R"({"code":"denied","msg":"The computer didn't allow this phone.","t":"error"})");
    EXPECT_EQ(write_message(refusal(Refusal::Unpaired)),
              R"({"code":"unpaired","msg":"This phone isn't paired with this computer anymore. Pair it again.","t":"error"})");
    EXPECT_EQ(write_message(refusal(Refusal::Removed)),
              R"({"code":"unpaired","msg":"This phone was removed from the computer.","t":"error"})");
}

// An invalid byte in system text is replaced by U+FFFD (bytes EF BF BD) rather than making
// write_message throw or emit the byte raw.
TEST(WriteMessage, InvalidUtf8FromTheSystemDoesNotThrow) {
    EXPECT_EQ(write_message(out::Welcome{.name = "a\xff", .version = "1.0.0"}),
              "{\"name\":\"a\xEF\xBF\xBD\",\"os\":\"linux\",\"proto\":2,\"t\":\"welcome\",\"version\":\"1.0.0\"}");
}

// write_paired_info adds the fixed os field and writes pk as 44-character base64, with the keys
// sorted.
TEST(WritePairedInfo, ExactBytes) {
    PairedInfo info{.id = "0123456789abcdef", .name = "desk", .pk = filled(1)};
    EXPECT_EQ(write_paired_info(info),
              R"({"id":"0123456789abcdef","name":"desk","os":"linux","pk":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE="})");
}

}  // namespace
}  // namespace mirovane
