// The wlroots backend: its keymap on its own, and the whole road from a paired phone through
// the test host (--input wlr) to a native Wayland GTK window on a headless sway.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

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
namespace fs = std::filesystem;

class KeyboardMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XKB_DEFAULT_LAYOUT", "us", 1);
        map_ = wlr::KeyboardMap::from_default_layout();
        ASSERT_TRUE(map_);
    }

    // The keysym the uploaded keymap gives at `code`, plain or with Shift.
    static xkb_keysym_t keysym_at(const std::string& text, std::uint32_t code, bool shift) {
        xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        xkb_keymap* keymap = xkb_keymap_new_from_string(ctx, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                        XKB_KEYMAP_COMPILE_NO_FLAGS);
        xkb_keysym_t ks = XKB_KEY_NoSymbol;
        if (keymap) {
            xkb_state* state = xkb_state_new(keymap);
            if (shift) {
                xkb_mod_mask_t mask = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
                xkb_state_update_mask(state, mask, 0, 0, 0, 0, 0);
            }
            ks = xkb_state_key_get_one_sym(state, code + 8);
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
        const auto found = map_->find(c.keysym, c.shift_ok);
        EXPECT_EQ(found.code, c.place.code);
        EXPECT_EQ(found.shift, c.place.shift);
    }
    const std::string text = map_->text();
    EXPECT_EQ(keysym_at(text, KEY_A, false), XKB_KEY_a);
    EXPECT_EQ(keysym_at(text, KEY_A, true), XKB_KEY_A);
    EXPECT_EQ(keysym_at(text, KEY_1, true), XKB_KEY_exclam);
    EXPECT_EQ(keysym_at(text, KEY_LEFTSHIFT, false), XKB_KEY_Shift_L);
}

TEST_F(KeyboardMapTest, ExtraKeysCarryAnyCharacterAndAreReusedOldestFirst) {
    const std::uint64_t version = map_->version();
    auto euro = map_->add_extra(XKB_KEY_EuroSign, {});
    ASSERT_TRUE(euro);
    EXPECT_GT(map_->version(), version);
    EXPECT_EQ(map_->find(XKB_KEY_EuroSign, false).code, *euro);
    EXPECT_EQ(keysym_at(map_->text(), *euro, false), XKB_KEY_EuroSign);
    const xkb_keysym_t emoji = 0x0101F600;
    auto smile = map_->add_extra(emoji, {});
    ASSERT_TRUE(smile);
    EXPECT_EQ(keysym_at(map_->text(), *smile, false), emoji);

    // Fill every free key, then one more: the oldest key not kept goes.
    const std::size_t capacity = map_->extra_capacity();
    ASSERT_GT(capacity, 8u);
    for (std::size_t i = 2; i < capacity; ++i) ASSERT_TRUE(map_->add_extra(0x01000100 + i, {}));
    map_->touch(*euro);
    auto next = map_->add_extra(XKB_KEY_Cyrillic_zhe, {});
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, *smile);
    EXPECT_EQ(map_->find(emoji, false).code, 0u);
    EXPECT_EQ(map_->find(XKB_KEY_EuroSign, false).code, *euro);

    // A kept key is never taken, and with every key kept there is none.
    std::set<std::uint32_t> all;
    for (std::uint32_t code = 1; code <= 247; ++code) all.insert(code);
    EXPECT_EQ(map_->add_extra(XKB_KEY_Greek_alpha, all), std::nullopt);
    EXPECT_EQ(keysym_at(map_->text(), *next, false), XKB_KEY_Cyrillic_zhe);
}

// A paired phone drives the test host's wlroots backend, which it picks itself, on a headless sway.
class WlrPhoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::sway_installed()) SKIP_OR_FAIL_ON_CI("sway is not installed");
        sway_ = test::HeadlessSway::start();
        ASSERT_TRUE(sway_) << "sway did not start";
        ASSERT_TRUE(sway_->open_window()) << "the observing window did not come up";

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

TEST_F(WlrPhoneTest, MovesClicksWheelKeysChordsAndTextReachTheWindowExactly) {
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
    for (const std::string& text : {std::string("Hé€Ж😀"), std::string("Hi, wörld! 1+1=2"), alphabet}) {
        send({{"t", "key"}, {"k", "a"}, {"mods", {"ctrl"}}});
        send({{"t", "text"}, {"s", text}});
        EXPECT_EQ(sway_->next_where([&](const json& j) { return j.value("text", "") == text; }), json({{"text", text}}));
    }
    EXPECT_EQ(host_->stderr_text().find("input error"), std::string::npos) << host_->stderr_text();
}

}  // namespace
}  // namespace mirovane
