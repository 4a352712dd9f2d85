// The wlroots backend: its keymap on its own, and the whole road from a paired phone through
// the test host (--input wlr) to a native Wayland GTK window on a headless sway.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "e2e/host_process.h"
#include "e2e/paired_phone.h"
#include "platform/linux/wlr/keyboard_map.h"
#include "support/environment.h"
#include "support/headless_sway.h"
#include "support/phone_client.h"

namespace mirovane {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class KeyboardMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XKB_DEFAULT_LAYOUT", "us", 1);
        map_ = wlr::KeyboardMap::from_default_layout();
        ASSERT_TRUE(map_);
    }

    // The keysym the uploaded keymap gives at `place`: with Shift for a base key at its Shift
    // level, else with the place's group locked and its level's modifiers (Shift, Mod5) set.
    static xkb_keysym_t keysym_at(const std::string& text, const wlr::KeyPlace& place) {
        xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        xkb_keymap* keymap = xkb_keymap_new_from_string(ctx, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                        XKB_KEYMAP_COMPILE_NO_FLAGS);
        xkb_keysym_t ks = XKB_KEY_NoSymbol;
        if (keymap) {
            xkb_state* state = xkb_state_new(keymap);
            const xkb_mod_mask_t shift = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
            const xkb_mod_mask_t mod5 = 1u << xkb_keymap_mod_get_index(keymap, "Mod5");
            xkb_mod_mask_t mods = (place.shift || (place.level & 1) ? shift : 0) | (place.level & 2 ? mod5 : 0);
            xkb_state_update_mask(state, mods, 0, 0, 0, 0, place.group);
            ks = xkb_state_key_get_one_sym(state, place.code + 8);
            xkb_state_unref(state);
            xkb_keymap_unref(keymap);
        }
        xkb_context_unref(ctx);
        return ks;
    }

    std::unique_ptr<wlr::KeyboardMap> map_;
};

TEST_F(KeyboardMapTest, BaseLayoutKeysAtTheirEvdevPlaces) {
    struct Case {
        const char* name;
        xkb_keysym_t keysym;
        bool shift_ok;
        wlr::KeyPlace place;
    };
    const Case cases[] = {
        {"letter", XKB_KEY_a, false, {KEY_A, false}},
        {"capital at the Shift level", XKB_KEY_A, true, {KEY_A, true}},
        {"capital where Shift may not be used", XKB_KEY_A, false, {0, false}},
        {"shifted digit row", XKB_KEY_exclam, true, {KEY_1, true}},
        {"plain beats shifted", XKB_KEY_1, true, {KEY_1, false}},
        {"modifier", XKB_KEY_Control_L, false, {KEY_LEFTCTRL, false}},
        {"media key", XKB_KEY_XF86AudioPlay, false, {KEY_PLAYPAUSE, false}},
        {"not on the layout", XKB_KEY_eacute, true, {0, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(map_->find(c.keysym, c.shift_ok), c.place);
    }
    const std::string text = map_->text();
    EXPECT_EQ(keysym_at(text, {KEY_A, false}), XKB_KEY_a);
    EXPECT_EQ(keysym_at(text, {KEY_A, true}), XKB_KEY_A);
    EXPECT_EQ(keysym_at(text, {KEY_1, true}), XKB_KEY_exclam);
    EXPECT_EQ(keysym_at(text, {KEY_LEFTSHIFT, false}), XKB_KEY_Shift_L);
    // A window repeats none of these keys, whatever it thinks is held.
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* keymap = xkb_keymap_new_from_string(ctx, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                    XKB_KEYMAP_COMPILE_NO_FLAGS);
    ASSERT_TRUE(keymap);
    for (std::uint32_t code : {KEY_A, KEY_BACKSPACE, KEY_SPACE, KEY_UP}) EXPECT_FALSE(xkb_keymap_key_repeats(keymap, code + 8));
    xkb_keymap_unref(keymap);
    xkb_context_unref(ctx);
}

// Slots hold more characters than the longest text has, the base's empty keys first (no
// group to switch), and every one types its keysym while the base keys keep theirs.
TEST_F(KeyboardMapTest, SlotsCarryThousandsOfCharactersWithoutTouchingTheBase) {
    using namespace std::chrono_literals;
    const auto t0 = wlr::KeyboardMap::Clock::now();
    const std::size_t capacity = map_->extra_capacity();
    ASSERT_GT(capacity, 2000u) << "a text of 2000 different characters must fit at once";
    std::vector<std::pair<xkb_keysym_t, wlr::KeyPlace>> placed;
    for (std::size_t i = 0; i < capacity; ++i) {
        const xkb_keysym_t ks = 0x01000400 + static_cast<xkb_keysym_t>(i);  // Cyrillic onwards
        auto place = map_->add_extra(ks, {}, t0);
        ASSERT_TRUE(place) << i;
        placed.emplace_back(ks, *place);
    }
    // The first come on the base's empty keys, plainly; then other groups, then levels.
    EXPECT_EQ(placed.front().second.group, 0);
    EXPECT_EQ(placed.front().second.level, 0);
    EXPECT_EQ(placed.front().second, map_->find(placed.front().first, false));
    std::size_t plain_in_first_group = 0;
    while (placed[plain_in_first_group].second.group == 0) ++plain_in_first_group;
    EXPECT_GE(plain_in_first_group, 8u);
    EXPECT_EQ(placed[plain_in_first_group].second.level, 0);
    EXPECT_EQ(placed.back().second.level, 3);

    const std::string text = map_->text();
    for (std::size_t i = 0; i < placed.size(); i += 37) {
        SCOPED_TRACE(i);
        EXPECT_EQ(keysym_at(text, placed[i].second), placed[i].first);
        EXPECT_EQ(map_->find(placed[i].first, false), placed[i].second);
    }
    EXPECT_EQ(keysym_at(text, placed.back().second), placed.back().first);
    // The base and its modifiers are as they were.
    EXPECT_EQ(keysym_at(text, {KEY_A, false}), XKB_KEY_a);
    EXPECT_EQ(keysym_at(text, {KEY_A, true}), XKB_KEY_A);
    EXPECT_EQ(keysym_at(text, {KEY_LEFTSHIFT, false}), XKB_KEY_Shift_L);
    EXPECT_EQ(keysym_at(text, {KEY_LEFTSHIFT, false, 2, 0}), XKB_KEY_Shift_L) << "modifiers get no other groups";
}

// A slot takes another keysym only once nothing typed with it lately may still be unread,
// the one used longest ago first, and never one that is kept.
TEST_F(KeyboardMapTest, ASlotIsReusedOnlyLongAfterItsLastUse) {
    using namespace std::chrono_literals;
    const auto t0 = wlr::KeyboardMap::Clock::now();
    const std::size_t capacity = map_->extra_capacity();
    std::vector<wlr::KeyPlace> places;
    for (std::size_t i = 0; i < capacity; ++i) places.push_back(*map_->add_extra(0x01000400 + i, {}, t0 + 1us * i));
    const auto last_use = t0 + 1us * (capacity - 1);
    map_->touch(places[0], last_use);  // the oldest is now the second

    wlr::KeepSlots keep;
    EXPECT_EQ(map_->add_extra(XKB_KEY_EuroSign, keep, last_use), std::nullopt) << "all were used just now";
    EXPECT_EQ(map_->next_reusable(keep), t0 + 1us + wlr::KeyboardMap::kReuseAfter);
    EXPECT_EQ(map_->add_extra(XKB_KEY_EuroSign, keep, t0 + 1us + wlr::KeyboardMap::kReuseAfter - 1us), std::nullopt);
    keep.slots.insert(places[1].packed());
    keep.codes.insert(places[2].code);
    auto euro = map_->add_extra(XKB_KEY_EuroSign, keep, t0 + 1h);
    ASSERT_TRUE(euro);
    // Not the kept slot, nor any slot of the key held down: the next oldest after those.
    std::size_t expected = 3;
    while (places[expected].code == places[2].code) ++expected;
    EXPECT_EQ(*euro, places[expected]);
    EXPECT_EQ(map_->find(0x01000400 + expected, false).code, 0u);
    EXPECT_EQ(keysym_at(map_->text(), *euro), XKB_KEY_EuroSign);

    wlr::KeepSlots all;
    for (const auto& p : places) all.slots.insert(p.packed());
    EXPECT_EQ(map_->add_extra(XKB_KEY_Greek_alpha, all, t0 + 1h), std::nullopt);
    EXPECT_EQ(map_->next_reusable(all), std::nullopt);
}

// A paired phone drives the test host's wlroots backend, which it picks itself, on a headless
// sway: into a native Wayland window, or an X11 one on XWayland.
class WlrPhoneTest : public ::testing::Test {
protected:
    void open(bool x11) {
        if (!test::sway_installed()) SKIP_OR_FAIL_ON_CI("sway is not installed");
        if (x11 && !test::xwayland_installed()) SKIP_OR_FAIL_ON_CI("XWayland is not installed");
        sway_ = test::HeadlessSway::start(x11);
        ASSERT_TRUE(sway_) << "sway did not start";
        ASSERT_TRUE(sway_->open_window(x11)) << "the observing window did not come up";

        dir_ = fs::temp_directory_path() / ("mirovane_wlr_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "data");
        ASSERT_TRUE(e2e::pair_beforehand(dir_ / "data", phone_));

        port_ = e2e::free_loopback_port();
        std::vector<std::string> env = sway_->client_env();
        env.push_back("DISPLAY");
        // Chosen as the helper chooses: sway offers the wlroots virtual devices.
        host_ = std::make_unique<e2e::HostProcess>(dir_ / "data", port_,
                                                   e2e::HostOptions{{"--input", "auto"}, env, true});
        ASSERT_TRUE(host_->wait_for([](const json& j) { return j.value("event", "") == "ready"; }));
        ASSERT_EQ(host_->stderr_text().rfind("input goes through the compositor's virtual pointer and keyboard\n", 0), 0u)
            << host_->stderr_text();
        socket_ = std::make_unique<e2e::PhoneSocket>(port_);
        socket_->send(phone_.hello());
        auto ack = socket_->receive();
        ASSERT_TRUE(ack && phone_.hello_ack(*ack).ok());
    }
    void TearDown() override {
        if (HasFailure() && host_) std::fprintf(stderr, "host's standard error:\n%s\n", host_->stderr_text().c_str());
        if (HasFailure() && sway_) {
            for (const auto& line : sway_->lines()) std::fprintf(stderr, "window: %s\n", line.dump().c_str());
        }
        socket_.reset();
        host_.reset();
        sway_.reset();
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    void send(const json& command) { socket_->send(phone_.seal(command.dump())); }

    // The window's next line that has `kind`.
    json next(const std::string& kind) {
        return sway_->next_where([&](const json& j) { return j.contains(kind); }).value_or(json());
    }

    std::unique_ptr<test::HeadlessSway> sway_;
    fs::path dir_;
    PhoneClient phone_{"Pixel 8"};
    std::uint16_t port_ = 0;
    std::unique_ptr<e2e::HostProcess> host_;
    std::unique_ptr<e2e::PhoneSocket> socket_;
};

// Texts with many characters off the layout: more than the base's empty keys hold many
// times over, so slots in other groups (and with `cjk` above about 600, at other levels) type
// them.
std::vector<std::string> texts_far_off_the_layout(char32_t cjk_count) {
    std::string cjk;
    for (char32_t c = 0x4E00; c < 0x4E00 + cjk_count; ++c) {
        cjk += static_cast<char>(0xE0 | (c >> 12));
        cjk += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        cjk += static_cast<char>(0x80 | (c & 0x3F));
        if (c % 40 == 0) cjk += " x ";
    }
    return {"Съешь же ещё этих мягких французских булок, да выпей чаю. ЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ "
            "αβγδεζηθικλμνξοπρστυφχψω ΓΔΘΛΞΠΣΦΨΩ €→½ Hi!",
            cjk, "Ещё: ΨΩ ж 1+1=2 " + cjk.substr(0, 60)};
}

TEST_F(WlrPhoneTest, MovesClicksWheelKeysChordsAndTextReachTheWindowExactly) {
    open(false);
    if (IsSkipped() || HasFatalFailure()) return;
    // Each command and the lines the window then writes, in order (only the fields named).
    struct Step {
        const char* name;
        json command;
        std::vector<json> expected;
    };
    const json at = {648, 370};
    const Step steps[] = {
        {"move", {{"t", "move"}, {"dx", 638}, {"dy", 170}}, {{{"motion", at}}}},
        {"fractions round half away from zero", {{"t", "move"}, {"dx", 2.5}, {"dy", -1.5}}, {{{"motion", {651, 368}}}}},
        {"right edge", {{"t", "move"}, {"dx", 100000}, {"dy", 0}}, {{{"motion", {1279, 368}}}}},
        {"back", {{"t", "move"}, {"dx", -631}, {"dy", 2}}, {{{"motion", at}}}},
        {"left click", {{"t", "click"}, {"b", "left"}}, {{{"button", 1}, {"at", at}}}},
        {"right click", {{"t", "click"}, {"b", "right"}}, {{{"button", 3}, {"at", at}}}},
        {"middle press", {{"t", "button"}, {"b", "middle"}, {"down", true}}, {{{"button", 2}, {"at", at}}}},
        {"wheel down", {{"t", "scroll"}, {"dx", 0}, {"dy", 1}}, {{{"scroll", "down"}}, {{"smooth", {0.0, 1.5}}}}},
        {"wheel up two notches", {{"t", "scroll"}, {"dx", 0}, {"dy", -2}},
         {{{"scroll", "up"}}, {{"smooth", {0.0, -1.5}}}, {{"scroll", "up"}}, {{"smooth", {0.0, -1.5}}}}},
        // Horizontal steps by their scroll amount: positive is to the right.
        {"tilt right", {{"t", "scroll"}, {"dx", 1}, {"dy", 0}}, {{{"smooth", {1.5, 0.0}}}}},
        {"down, then tilt left", {{"t", "scroll"}, {"dx", -1}, {"dy", 1}},
         {{{"smooth", {0.0, 1.5}}}, {{"smooth", {-1.5, 0.0}}}}},
        {"named key", {{"t", "key"}, {"k", "esc"}}, {{{"key", "Escape"}}}},
        {"function key", {{"t", "key"}, {"k", "f11"}}, {{{"key", "F11"}}}},
        {"media key", {{"t", "key"}, {"k", "playpause"}}, {{{"key", "AudioPlay"}}}},
        {"letter", {{"t", "key"}, {"k", "Q"}}, {{{"key", "q"}}}},
        {"off-layout key", {{"t", "key"}, {"k", "ж"}}, {{{"key", "Cyrillic_zhe"}}}},
        {"shifted key goes unshifted", {{"t", "key"}, {"k", "!"}}, {{{"key", "1"}}}},
        {"chord: the modifier, then the key with Control held", {{"t", "key"}, {"k", "a"}, {"mods", {"ctrl"}}},
         {{{"key", "Control_L"}}, {{"key", "a"}, {"control", true}}}},
    };
    // The first command makes the virtual devices; on this seat, which had none, it still
    // reaches the window.
    send({{"t", "key"}, {"k", "x"}});
    ASSERT_EQ(next("key")["key"], "x") << "the first command was lost";
    // The compositor keeps the pointer on the output: a huge move lands in the corner.
    send({{"t", "move"}, {"dx", -100000}, {"dy", -100000}});
    // Every step waits for what it made: the window merges motions that queue up.
    send({{"t", "move"}, {"dx", 10}, {"dy", 200}});
    ASSERT_TRUE(sway_->next_where([](const json& j) { return j.value("motion", json()) == json{10, 200}; }));
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        send(s.command);
        for (const json& expected : s.expected) {
            std::string kind;
            for (const char* k : {"motion", "button", "scroll", "smooth", "key"})
                if (expected.contains(k)) kind = k;
            json line = next(kind);
            if (line.contains("state")) line["control"] = (line["state"].get<int>() & 0x4) != 0;
            for (const auto& [field, value] : expected.items()) EXPECT_EQ(line[field], value) << line.dump();
        }
    }
    send({{"t", "button"}, {"b", "middle"}, {"down", false}});

    // Select all, then type over it. Characters off the US layout type exactly through the
    // backend's own keys.
    const std::string alphabet = "абвгдеёжзийклмнопрстуфхцчшщъыьэюяАБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ";
    std::vector<std::string> texts = {"Hé€Ж😀", "Hi, wörld! 1+1=2", alphabet};
    for (const std::string& far : texts_far_off_the_layout(760)) texts.push_back(far);
    for (const std::string& text : texts) {
        send({{"t", "key"}, {"k", "a"}, {"mods", {"ctrl"}}});
        send({{"t", "text"}, {"s", text}});
        EXPECT_EQ(sway_->next_where([&](const json& j) { return j.value("text", "") == text; }, 30s),
                  json({{"text", text}}));
    }
    // A key off the layout in a chord (its place now in another group) comes with the
    // modifier held.
    send({{"t", "key"}, {"k", "щ"}, {"mods", {"ctrl"}}});
    EXPECT_EQ(next("key")["key"], "Control_L");
    json chord = next("key");
    EXPECT_EQ(chord["key"], "Cyrillic_shcha") << chord.dump();
    EXPECT_NE(chord.value("state", 0) & 0x4, 0) << chord.dump();
    EXPECT_EQ(host_->stderr_text().find("input error"), std::string::npos) << host_->stderr_text();
}

// X11 clients read each queued key event with the keymap that is current when they read it,
// so text that needs more characters off the layout than the base's empty keys hold (here
// more than three times as many) comes out exactly only if no place changes its meaning
// while events typed with it may still be unread.
TEST_F(WlrPhoneTest, TextTypesExactlyIntoAnX11Window) {
    open(true);
    if (IsSkipped() || HasFatalFailure()) return;
    send({{"t", "key"}, {"k", "x"}});
    ASSERT_EQ(next("key")["key"], "x") << "the first command was lost";
    // Fewer than in a native window: every character redraws the window through XWayland,
    // which on a busy machine gives up when the compositor falls behind reading its buffers.
    const std::vector<std::string> texts = texts_far_off_the_layout(240);
    // One after another without waiting, each over the one before.
    for (const std::string& text : texts) {
        send({{"t", "key"}, {"k", "a"}, {"mods", {"ctrl"}}});
        send({{"t", "text"}, {"s", text}});
    }
    for (const std::string& text : texts) {
        auto typed = sway_->next_where([&](const json& j) { return j.value("text", "") == text; }, 60s);
        EXPECT_TRUE(typed) << "never read in full: " << text;
    }
    EXPECT_EQ(host_->stderr_text().find("input error"), std::string::npos) << host_->stderr_text();
}

}  // namespace
}  // namespace mirovane
