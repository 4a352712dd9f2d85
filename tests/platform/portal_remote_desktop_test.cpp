// The portal client against a stand-in portal on a private bus: the session opens at the
// first input and is kept; a refused, dismissed or empty consent fails every input with its
// text and is not asked again for 30 seconds (a settable clock stands in for time); a session
// given up on is closed; never two dialogs at once; a session the desktop closed opens again
// at the next input; a portal that stops answering holds input up once, not at every event.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/fake_portal.h"
#include "platform/linux/portal_remote_desktop.h"
#include "support/dbus_bus.h"
#include "support/poll.h"

namespace mirovane {
namespace {

using namespace std::chrono_literals;
using test::FakePortal;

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

TEST_F(PortalClientTest, APortalThatStopsAnsweringCostsOneLimitThenInputFailsAtOnceForAWhile) {
    auto rd = client();
    ASSERT_EQ(rd->ready(), std::nullopt);
    ASSERT_TRUE(portal_->wait_calls(3));
    const std::optional<std::string> no_answer = "the desktop did not answer in time";
    portal_->set_silent(true);
    EXPECT_EQ(rd->pointer_motion(1, 0), no_answer);
    // The input queued behind it fails without waiting, so none of it is left to go out
    // late when the portal answers again.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rd->keyboard_keycode(30, i % 2 == 0), no_answer);
    EXPECT_EQ(portal_->calls().size(), 4u);
    portal_->set_silent(false);
    advance(2s);
    EXPECT_EQ(rd->pointer_motion(2, 0), std::nullopt);
    EXPECT_EQ(portal_->calls().back(), "NotifyPointerMotion 2 0");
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

}  // namespace
}  // namespace mirovane
