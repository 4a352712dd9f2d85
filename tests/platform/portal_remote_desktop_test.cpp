// The portal client against a stand-in portal on a private bus: the session opens at the
// first input and is kept; a refused, dismissed or empty consent fails every input with its
// text and is not asked again for 30 seconds (a settable clock stands in for time); a session
// given up on is closed; never two dialogs at once; a session the desktop closed opens again
// at the next input; a portal that stops answering holds input up once, not at every event,
// and never keeps a key or button down; a silent bus costs one limit. Then the portal
// backend's keys: found in the active layout.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "input/input_executor.h"
#include "platform/fake_portal.h"
#include "platform/linux/portal/input_active_layout.h"
#include "platform/linux/portal/input_portal.h"
#include "platform/linux/input_translation.h"
#include "platform/linux/portal/portal_remote_desktop.h"
#include "platform/linux/portal/wayland_keymap.h"
#include "support/dbus_bus.h"
#include "support/poll.h"
#include "support/silent_socket.h"

namespace mirovane {
namespace {

using namespace std::chrono_literals;
using test::FakePortal;

// A keymap of the given layouts, as a desktop compiles it.
class LayoutKeymap {
public:
    explicit LayoutKeymap(const char* layouts) {
        xkb_rule_names names{};
        names.layout = layouts;
        map_ = xkb_keymap_new_from_names(ctx_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    }
    ~LayoutKeymap() {
        if (map_) xkb_keymap_unref(map_);
        xkb_context_unref(ctx_);
    }
    xkb_keymap* get() const { return map_; }

private:
    xkb_context* ctx_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* map_ = nullptr;
};

class PortalClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = test::DbusBus::start(test::DbusBus::Kind::SessionWithoutServices);
        ASSERT_TRUE(bus_);
        portal_ = FakePortal::start(bus_->address());
        ASSERT_TRUE(portal_);
    }

    // An answered opening ends the first wait at once, so the wait is long enough for a
    // loaded machine; a test that holds the dialog open waits briefly.
    std::unique_ptr<PortalRemoteDesktop> client(std::chrono::milliseconds consent_limit = 1min,
                                                std::chrono::milliseconds open_wait = 10s) {
        PortalOptions o;
        o.bus_address = bus_->address();
        o.open_wait = open_wait;
        o.settle = 20ms;
        o.consent_limit = consent_limit;
        o.now = [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clock_ms_.load())); };
        o.say = [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            said_.emplace_back(line);
        };
        return std::make_unique<PortalRemoteDesktop>(o);
    }
    std::vector<std::string> said() {
        std::lock_guard lock(mutex_);
        return said_;
    }
    void advance(std::chrono::milliseconds d) { clock_ms_ += d.count(); }

    std::unique_ptr<test::DbusBus> bus_;
    std::unique_ptr<FakePortal> portal_;
    std::atomic<long long> clock_ms_{1'000'000};
    std::mutex mutex_;
    std::vector<std::string> said_;
};

TEST_F(PortalClientTest, OpensAtTheFirstInputAndKeepsTheSession) {
    auto rd = client();
    EXPECT_EQ(portal_->starts(), 0) << "nothing is asked before input needs it";
    ASSERT_EQ(rd->ready(), std::nullopt);
    ASSERT_EQ(rd->pointer_motion(5, -3), std::nullopt);
    ASSERT_EQ(rd->pointer_button(0x110, true), std::nullopt);
    ASSERT_EQ(rd->pointer_axis_discrete(0, 2), std::nullopt);
    ASSERT_EQ(rd->keyboard_keycode(30, false), std::nullopt);
    ASSERT_EQ(rd->keyboard_keysym(0x41, true), std::nullopt);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(rd->ready(), std::nullopt);
    EXPECT_EQ(portal_->starts(), 1);
    EXPECT_TRUE(portal_->closed_sessions().empty());
    ASSERT_TRUE(portal_->wait_calls(8));
    // The new session's first events wake its devices; then the caller's, in order.
    EXPECT_EQ(portal_->calls(), (std::vector<std::string>{"NotifyPointerMotion 0 0", "NotifyKeyboardKeycode 42 1",
                                                         "NotifyKeyboardKeycode 42 0", "NotifyPointerMotion 5 -3",
                                                         "NotifyPointerButton 272 1", "NotifyPointerAxisDiscrete 0 2",
                                                         "NotifyKeyboardKeycode 30 0", "NotifyKeyboardKeysym 65 1"}));
    EXPECT_TRUE(said().empty());
}

TEST_F(PortalClientTest, ARefusalFailsInputAndIsNotAskedAgainFor30Seconds) {
    struct Case {
        const char* name;
        FakePortal::Answer answer;
        std::chrono::milliseconds consent_limit, open_wait;
    };
    const Case cases[] = {
        {"refused", FakePortal::Answer::Refuse, 1min, 10s},
        {"granted without keyboard and pointer", FakePortal::Answer::GrantNothing, 1min, 10s},
        {"left open past the limit", FakePortal::Answer::Hold, 1500ms, 200ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        portal_.reset();
        portal_ = FakePortal::start(bus_->address());
        ASSERT_TRUE(portal_);
        {
            std::lock_guard lock(mutex_);
            said_.clear();
        }
        portal_->set_answer(c.answer);
        auto rd = client(c.consent_limit, c.open_wait);
        const std::optional<std::string> refused = kConsentRefused;
        // A dialog left open ends at the limit, after the first input stopped waiting.
        if (c.answer == FakePortal::Answer::Hold) {
            EXPECT_EQ(rd->ready(), kWaitingForConsent);
            ASSERT_TRUE(test::poll_until([&] { return !said().empty(); }, 5s));
        }
        EXPECT_EQ(rd->ready(), refused);
        ASSERT_EQ(said().size(), 1u);
        EXPECT_EQ(said()[0], "the desktop refused remote control: input fails until it is allowed; the next input "
                             "after 30 s asks again");
        EXPECT_EQ(rd->pointer_motion(1, 1), "remote control has not started");
        advance(29'999ms);
        EXPECT_EQ(rd->ready(), refused);
        EXPECT_EQ(portal_->starts(), 1);
        portal_->set_answer(FakePortal::Answer::Grant);
        advance(1ms);
        EXPECT_EQ(rd->ready(), std::nullopt);
        EXPECT_EQ(portal_->starts(), 2);
        EXPECT_EQ(said().size(), 1u);
    }
}

TEST_F(PortalClientTest, ASessionGivenUpOnIsClosedOnThePortal) {
    struct Case {
        const char* name;
        FakePortal::Answer answer;
        bool refuse_devices;
        std::string failure;
    };
    const Case cases[] = {
        {"the dialog refused", FakePortal::Answer::Refuse, false, kConsentRefused},
        {"no keyboard and pointer to select", FakePortal::Answer::Grant, true,
         "the desktop portal offers no keyboard and pointer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        portal_.reset();
        portal_ = FakePortal::start(bus_->address());
        ASSERT_TRUE(portal_);
        portal_->set_answer(c.answer);
        portal_->refuse_devices(c.refuse_devices);
        auto rd = client();
        EXPECT_EQ(rd->ready(), c.failure);
        ASSERT_TRUE(portal_->wait_closed(1));
        EXPECT_EQ(portal_->closed_sessions(), std::vector<std::string>{portal_->last_session()});
    }
}

TEST_F(PortalClientTest, NeverTwoDialogsAndInputFailsAtOnceWhileOneIsOpen) {
    portal_->set_answer(FakePortal::Answer::Hold);
    auto rd = client(1min, 200ms);
    EXPECT_EQ(rd->ready(), kWaitingForConsent);
    ASSERT_TRUE(test::poll_until([&] { return portal_->starts() == 1; }, 5s));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rd->ready(), kWaitingForConsent);
    advance(1h);
    EXPECT_EQ(rd->ready(), kWaitingForConsent);
    EXPECT_EQ(portal_->starts(), 1);
    ASSERT_TRUE(portal_->answer_held(FakePortal::Answer::Grant));
    EXPECT_TRUE(test::poll_until([&] { return rd->ready() == std::nullopt; }, 5s));
    EXPECT_EQ(portal_->starts(), 1);
}

TEST_F(PortalClientTest, ASessionTheDesktopClosedOpensAgainAtTheNextInput) {
    auto rd = client();
    ASSERT_EQ(rd->ready(), std::nullopt);
    portal_->close_session();
    ASSERT_TRUE(test::poll_until([&] { return !said().empty(); }, 5s));
    EXPECT_EQ(said(), std::vector<std::string>{"the desktop ended remote control; the next input asks again"});
    EXPECT_EQ(portal_->starts(), 1) << "not opened again before input needs it";
    EXPECT_EQ(rd->ready(), std::nullopt);
    EXPECT_EQ(portal_->starts(), 2);
    EXPECT_EQ(rd->pointer_motion(2, 0), std::nullopt);
}

TEST_F(PortalClientTest, APortalThatStopsAnsweringCostsOneLimitThenPressesFailAtOnceForAWhile) {
    auto rd = client();
    ASSERT_EQ(rd->ready(), std::nullopt);
    ASSERT_TRUE(portal_->wait_calls(3));
    const std::optional<std::string> no_answer = kNoAnswerInTime;
    portal_->set_silent(true);
    EXPECT_EQ(rd->pointer_motion(1, 0), no_answer);
    // Presses queued behind it fail without waiting, so none of them is left to go out late
    // when the portal answers again; releases wait in line behind the call that is stuck.
    for (int i = 0; i < 6; ++i) {
        const bool press = i % 2 == 0;
        const auto sent = i < 2 ? rd->keyboard_keycode(30, press) : i < 4 ? rd->keyboard_keysym(0x61, press)
                                                                            : rd->pointer_button(0x110, press);
        EXPECT_EQ(sent, press ? no_answer : std::nullopt) << i;
    }
    EXPECT_EQ(rd->pointer_axis_discrete(0, 1), no_answer);
    EXPECT_EQ(portal_->calls().size(), 4u) << "nothing overtakes the call that is stuck";
    portal_->set_silent(false);
    ASSERT_TRUE(portal_->wait_calls(7));
    advance(2s);
    EXPECT_EQ(rd->pointer_motion(2, 0), std::nullopt);
    const auto calls = portal_->calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 3, calls.end()),
              (std::vector<std::string>{"NotifyPointerMotion 1 0", "NotifyKeyboardKeycode 30 0",
                                        "NotifyKeyboardKeysym 97 0", "NotifyPointerButton 272 0",
                                        "NotifyPointerMotion 2 0"}));
}

// A press whose call ran out of time may still arrive; it counts as delivered, so its
// release follows it, and a chord releases what it pressed, even while presses fail at once.
// Nothing is left down: no key repeats, and the next key comes without Control.
TEST_F(PortalClientTest, AStallDuringAKeyOrAChordLeavesNothingHeld) {
    LayoutKeymap us("us");
    ASSERT_TRUE(us.get());
    struct Case {
        const char* name;
        InputCommand command;
        std::string stall_at;
        std::vector<std::string> calls;  // after the session's first ones
    };
    const std::string q_down = "NotifyKeyboardKeycode 16 1", q_up = "NotifyKeyboardKeycode 16 0";
    const Case cases[] = {
        {"Backspace", input::Key{InputKey::Backspace}, "NotifyKeyboardKeycode 14 1",
         {"NotifyKeyboardKeycode 14 1", "NotifyKeyboardKeycode 14 0", q_down, q_up}},
        {"copy, stalled at Control", input::Combo{{InputKey::Control}, InputKey::unicode(U'c')},
         "NotifyKeyboardKeycode 29 1", {"NotifyKeyboardKeycode 29 1", "NotifyKeyboardKeycode 29 0", q_down, q_up}},
        {"copy, stalled at c", input::Combo{{InputKey::Control}, InputKey::unicode(U'c')},
         "NotifyKeyboardKeycode 46 1",
         {"NotifyKeyboardKeycode 29 1", "NotifyKeyboardKeycode 46 1", "NotifyKeyboardKeycode 46 0",
          "NotifyKeyboardKeycode 29 0", q_down, q_up}},
        {"a click", input::Click{MouseButton::Left}, "NotifyPointerButton 272 1",
         {"NotifyPointerButton 272 1", "NotifyPointerButton 272 0", q_down, q_up}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        portal_.reset();
        portal_ = FakePortal::start(bus_->address());
        ASSERT_TRUE(portal_);
        PortalInputOptions options;
        options.portal.bus_address = bus_->address();
        options.portal.settle = 20ms;
        options.portal.call_limit = 300ms;
        options.portal.now = [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clock_ms_.load())); };
        options.keymap = [&](std::chrono::milliseconds) { return us.get(); };
        options.active_layout = [] { return std::optional<std::uint32_t>(0); };
        auto injector = make_portal_input_injector(std::move(options));
        InputExecutor exec(*injector, [](std::chrono::milliseconds) {});
        ASSERT_EQ(exec.run(input::Move{1, 1}), std::nullopt);
        ASSERT_TRUE(portal_->wait_calls(4));
        const std::size_t first = portal_->calls().size();

        portal_->silence_at(c.stall_at);
        EXPECT_EQ(exec.run(c.command), (InjectionError{InjectionError::Kind::Simulate, kNoAnswerInTime}));
        EXPECT_TRUE(exec.held_keys().empty());
        // The portal answers again, late; the next key goes once presses may go again.
        portal_->set_silent(false);
        advance(300ms);
        EXPECT_EQ(exec.run(input::Key{InputKey::unicode(U'q')}), std::nullopt);
        ASSERT_TRUE(portal_->wait_calls(first + c.calls.size()));
        const auto calls = portal_->calls();
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(first), calls.end()), c.calls);
    }
}

// A bus that takes the connection and never answers costs one limit: input then fails with
// the reason (no waiting for consent that cannot come), and the client closes at once.
TEST(PortalSilentBusTest, InputFailsWithinItsLimitAndClosingDoesNotHang) {
    auto silent = test::SilentSocket::start();
    ASSERT_TRUE(silent);
    const std::string address = "unix:path=" + silent->path().string();
    PortalOptions o;
    o.bus_address = address;
    o.call_limit = 300ms;
    o.open_wait = 1min;
    o.say = [](std::string_view) {};
    // Each step runs on a thread of its own, so that a hang fails the test instead of holding it.
    auto bounded = [](std::function<void()> step) {
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        std::thread([step = std::move(step), done] {
            step();
            done->set_value();
        }).detach();
        return finished.wait_for(20s) == std::future_status::ready;
    };
    auto* rd = new PortalRemoteDesktop(o);
    auto first = std::make_shared<PortalOutcome>();
    ASSERT_TRUE(bounded([rd, first] { *first = rd->ready(); })) << "input waited on the silent bus";
    ASSERT_TRUE(*first);
    EXPECT_EQ(**first, "cannot reach the session bus: the bus did not answer within 300 ms");
    EXPECT_EQ(rd->ready(), *first);
    EXPECT_EQ(rd->keyboard_keycode(30, false), "remote control has not started");
    EXPECT_TRUE(bounded([rd] { delete rd; })) << "closing hung";
    auto offered = std::make_shared<bool>(true);
    EXPECT_TRUE(bounded([address, offered] { *offered = portal_offers_remote_desktop(address, 300ms); }));
    EXPECT_FALSE(*offered);
}

TEST_F(PortalClientTest, WithoutAPortalInputFailsWithTheReasonAndDoesNotRetryAtOnce) {
    portal_.reset();
    auto rd = client();
    auto first = rd->ready();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->rfind("the desktop portal failed: ", 0), 0u) << *first;
    portal_ = FakePortal::start(bus_->address());
    ASSERT_TRUE(portal_);
    EXPECT_EQ(rd->ready(), first);
    advance(30s);
    EXPECT_EQ(rd->ready(), std::nullopt);
}

// A single character key is the key that gives it in the active layout; a layout that lacks
// it leaves the key of the lowest layout that has it (so a Latin letter, and with it a chord
// such as copy, still presses its key while a Cyrillic layout is active).
TEST(PortalKeysTest, AKeyIsTheOneThatGivesItInTheActiveLayout) {
    LayoutKeymap both("us,ru");
    ASSERT_TRUE(both.get());
    struct Case {
        const char* name;
        char32_t c;
        std::optional<xkb_layout_index_t> active;
        std::uint32_t evdev;
    };
    const Case cases[] = {
        {"c, us active", U'c', 0, KEY_C},
        {"c, ru active: its key, which gives с there", U'c', 1, KEY_C},
        {"period, us active", U'.', 0, KEY_DOT},
        {"period, ru active", U'.', 1, KEY_SLASH},
        {"comma, ru active", U',', 1, KEY_SLASH},
        {"с, ru active", U'с', 1, KEY_C},
        {"ж, us active: the key that gives it in ru", U'ж', 0, KEY_SEMICOLON},
        {"period, active layout not known: the lowest layout", U'.', std::nullopt, KEY_DOT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keymap_key_for(both.get(), linux_input::keysym_for_char(c.c), c.active), c.evdev + 8);
    }
}

TEST_F(PortalClientTest, KeysFollowTheLayoutTheDesktopSaysIsActive) {
    LayoutKeymap both("us,ru");
    std::atomic<std::uint32_t> active{0};
    PortalInputOptions options;
    options.portal.bus_address = bus_->address();
    options.portal.settle = 20ms;
    options.keymap = [&](std::chrono::milliseconds) { return both.get(); };
    options.active_layout = [&] { return std::optional<std::uint32_t>(active.load()); };
    auto injector = make_portal_input_injector(std::move(options));
    InputExecutor exec(*injector, [](std::chrono::milliseconds) {});
    ASSERT_EQ(exec.run(input::Key{InputKey::unicode(U'.')}), std::nullopt);
    active = 1;
    ASSERT_EQ(exec.run(input::Key{InputKey::unicode(U'.')}), std::nullopt);
    ASSERT_EQ(exec.run(input::Combo{{InputKey::Control}, InputKey::unicode(U'c')}), std::nullopt);
    ASSERT_TRUE(portal_->wait_calls(11));
    const auto calls = portal_->calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 3, calls.end()),
              (std::vector<std::string>{"NotifyKeyboardKeycode 52 1", "NotifyKeyboardKeycode 52 0",
                                        "NotifyKeyboardKeycode 53 1", "NotifyKeyboardKeycode 53 0",
                                        "NotifyKeyboardKeycode 29 1", "NotifyKeyboardKeycode 46 1",
                                        "NotifyKeyboardKeycode 46 0", "NotifyKeyboardKeycode 29 0"}));
}

TEST(PortalKeysTest, GnomeSaysTheActiveLayoutThroughItsInputSources) {
    using S = InputSources;
    struct Case {
        const char* name;
        S sources, mru;
        std::optional<std::uint32_t> index;
    };
    const Case cases[] = {
        {"the first before any switch", {{"xkb", "us"}, {"xkb", "ru"}}, {}, 0},
        {"the most recent", {{"xkb", "us"}, {"xkb", "ru"}}, {{"xkb", "ru"}, {"xkb", "us"}}, 1},
        {"a layout listed twice counts once", {{"xkb", "us"}, {"xkb", "us"}, {"xkb", "de"}}, {{"xkb", "de"}}, 1},
        {"a keymap holds four", {{"xkb", "us"}, {"xkb", "ru"}, {"xkb", "de"}, {"xkb", "fr"}, {"xkb", "ua"}},
         {{"xkb", "ua"}}, 0},
        {"an input method: not told", {{"xkb", "us"}, {"ibus", "anthy"}}, {{"xkb", "us"}}, std::nullopt},
        {"the current one is gone", {{"xkb", "us"}}, {{"xkb", "ru"}}, std::nullopt},
        {"no sources", {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gnome_active_layout(c.sources, c.mru), c.index);
    }
    EXPECT_EQ(active_layout_for("XFCE", "")->index(), std::nullopt);
}

}  // namespace
}  // namespace mirovane
