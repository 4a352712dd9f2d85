// Phones against the Bluetooth task over the in-process peripheral: messages in frames,
// links per central with their own sessions, the causes that drop a link, the outgoing
// order under load, and a whole pairing over frames.
#include "ble_fixture.h"

namespace mirovane::test {
namespace {

using boost::asio::awaitable;
using boost::asio::use_awaitable;

constexpr std::uint32_t kLink = 0x12345678;

// Takes one message and ends without a reply; counted once both its ends are released.
awaitable<void> one_message_session(std::shared_ptr<EchoCounts> counts, SessionPipe pipe) {
    {
        SessionPipe held = std::move(pipe);
        std::optional<std::string> first = co_await held.inbound.recv(use_awaitable);
        (void)first;
    }
    ++counts->ended;
}

// Answers the first message with `count` numbered texts, as fast as the queue lets it.
awaitable<void> flood_session(int count, SessionPipe pipe) {
    std::optional<std::string> text = co_await pipe.inbound.recv(use_awaitable);
    for (int i = 0; text && i < count; ++i) {
        auto sending = pipe.outbound.send("reply " + std::to_string(i), use_awaitable);
        const bool sent = co_await std::move(sending);
        if (!sent) co_return;
    }
    while (text) text = co_await pipe.inbound.recv(use_awaitable);
}

class BleLinks : public BleFixture {
protected:
    // A linked phone: subscribed, its link started by one echoed message.
    std::unique_ptr<TestPhone> linked(const std::string& id, std::uint32_t link) {
        auto phone = std::make_unique<TestPhone>(*radio, id);
        phone->subscribe();
        phone->send(link, "hi " + id);
        EXPECT_EQ(phone->receive(link), "hi " + id);
        return phone;
    }
    bool sessions_ended(int n) { return eventually([&] { return echo_counts->ended.load() == n; }); }
};

TEST_F(BleLinks, MessagesTravelInFramesThatCarryTheLinkId) {
    start_ready();
    TestPhone phone(*radio, "aa:bb:cc:dd:ee:ff");
    phone.subscribe();
    phone.send(kLink, R"({"t":"hello"})", 4);
    EXPECT_EQ(phone.receive(kLink), R"({"t":"hello"})");
    EXPECT_EQ(log->count("[ble] phone aa:bb:cc started link 12345678"), 1);

    // Replies of 155 and 156 bytes: one frame, then two.
    for (std::size_t size : {155u, 156u}) {
        const std::size_t before = phone.frames().size();
        phone.send(kLink, std::string(size, 'r'));
        EXPECT_EQ(phone.receive(kLink), std::string(size, 'r'));
        const auto& frames = phone.frames();
        std::vector<std::pair<std::uint8_t, std::size_t>> got;
        for (std::size_t i = before; i < frames.size(); ++i) {
            EXPECT_EQ(Bytes(frames[i].begin() + 1, frames[i].begin() + 5), (Bytes{0x78, 0x56, 0x34, 0x12}));
            got.emplace_back(frames[i][0], frames[i].size() - 5);
        }
        using Pieces = std::vector<std::pair<std::uint8_t, std::size_t>>;
        EXPECT_EQ(got, (size == 155 ? Pieces{{1, 155}} : Pieces{{0, 155}, {1, 1}}));
    }
    // A bare end frame is an empty message: the echo sends nothing back, the link stays.
    ASSERT_TRUE(phone.write(TestPhone::frame(1, kLink, "")));
    phone.send(kLink, "after");
    EXPECT_EQ(phone.receive(kLink), "after");
    EXPECT_EQ(echo_counts->started.load(), 1);
}

TEST_F(BleLinks, FaultyMessagesCloseOnlyTheirOwnLink) {
    struct Case {
        const char* name;
        std::vector<Bytes> frames;
        std::string line;
    } cases[] = {
        {"65537 bytes, the last without end flag",
         {TestPhone::frame(0, 2, std::string(65536, 'x')), TestPhone::frame(0, 2, "x")},
         "[ble] link 00000002: message too long, closing"},
        {"invalid UTF-8", {TestPhone::frame(1, 2, "{\"t\":\"\xFF\"}")},
         "[ble] link 00000002: session ended or bad text, closing"},
    };
    start_ready();
    auto phone = linked("phone", 1);
    int ended = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        phone->send(2, "link two");
        ASSERT_EQ(phone->receive(2), "link two");
        for (const auto& f : c.frames) ASSERT_TRUE(phone->write(f));
        ASSERT_TRUE(log->wait_for(c.line));
        EXPECT_TRUE(sessions_ended(++ended));
        phone->send(1, "still here");
        EXPECT_EQ(phone->receive(1), "still here");
    }
    // 65536 bytes exactly pass.
    phone->send(3, std::string(65536, 'y'), 512);
    EXPECT_EQ(phone->receive(3), std::string(65536, 'y'));
}

TEST_F(BleLinks, AFifthLinkEvictsTheOldest) {
    start_ready();
    auto phone = linked("phone", 1);
    for (std::uint32_t link = 2; link <= 5; ++link) {
        phone->send(link, "x");
        ASSERT_EQ(phone->receive(link), "x");
    }
    EXPECT_TRUE(sessions_ended(1));  // link 1's session
    // Link 1 again is a new link, which evicts link 2.
    phone->send(1, "back");
    EXPECT_EQ(phone->receive(1), "back");
    EXPECT_TRUE(sessions_ended(2));
    EXPECT_EQ(echo_counts->started.load(), 6);
    EXPECT_EQ(log->count("[ble] phone phone started link 00000001"), 2);
}

TEST_F(BleLinks, APhoneThatLeavesLosesItsLinksOthersKeepTheirs) {
    start_ready();
    auto alice = linked("alice", 1);
    alice->send(2, "two");
    ASSERT_EQ(alice->receive(2), "two");
    auto bob = linked("bob", 3);
    // Bob's writes to alice's link are ignored.
    ASSERT_TRUE(bob->write(TestPhone::frame(1, 1, "not yours")));
    alice->unsubscribe();
    ASSERT_TRUE(log->wait_for("[ble] phone alice left"));
    EXPECT_TRUE(sessions_ended(2));
    bob->send(3, "still");
    EXPECT_EQ(bob->receive(3), "still");
    EXPECT_EQ(echo_counts->started.load(), 3);
}

TEST_F(BleLinks, ACentralWritingBeyondItsBoundWhileTheTaskIsBusyAloneIsCut) {
    timing.step_timeout = 10s;
    start_ready();
    auto phone = linked("phone", 1);
    TestPhone stranger(*radio, "66:66:66:66:66:66");
    stranger.subscribe();
    ASSERT_TRUE(stranger.write(TestPhone::frame(0, 2, "x")));
    // The task is held in a notification while the stranger writes without waiting.
    radio->delay(FakeOp::Notify, 1s);
    const int notified = radio->calls(FakeOp::Notify);
    phone->send(1, "busy");
    ASSERT_TRUE(eventually([&] { return radio->calls(FakeOp::Notify) > notified; }));
    std::vector<bool> queued;
    for (std::size_t i = 0; i < ble_peripheral::kEventLimits.lane_items + 10; ++i)
        queued.push_back(radio->write_command(stranger.id(), kBleWriteUuid, TestPhone::frame(0, 2, "f")));
    // Everything it had waiting goes with the write beyond the bound; later ones wait again.
    EXPECT_EQ(std::count(queued.begin(), queued.end(), false), 1);
    EXPECT_FALSE(queued[ble_peripheral::kEventLimits.lane_items]);
    radio->delay(FakeOp::Notify, 0s);

    EXPECT_EQ(phone->receive(1), "busy");
    phone->send(1, "still here");
    EXPECT_EQ(phone->receive(1), "still here");
    ASSERT_TRUE(log->wait_for("[ble] phone 66:66:66: too many writes waiting, closing its links"));
    EXPECT_EQ(log->count("[ble] phone 66:66:66: too many writes waiting, closing its links"), 1);
    EXPECT_TRUE(sessions_ended(1));  // the stranger's
    for (const auto& line : log->lines()) EXPECT_EQ(line.find("[ble] link 00000001"), std::string::npos) << line;
}

// Messages arriving faster than a session takes them wait for it, holding back only the
// central that sent them; a session that ends instead closes the link.
TEST_F(BleLinks, MessagesBeyondWhatASessionHoldsWaitForIt) {
    constexpr int kMessages = 200;  // more than a session's queue holds
    for (const bool takes_them : {true, false}) {
        SCOPED_TRACE(takes_them ? "the session takes them later" : "the session ends instead");
        // The first session waits for the gate, then echoes or ends; later ones echo.
        std::pair<QueueSender<bool>, QueueReceiver<bool>> gate = make_async_queue<bool>(1);
        auto opened = std::make_shared<QueueReceiver<bool>>(std::move(gate.second));
        start_with([counts = echo_counts, opened, takes_them](SessionPipe pipe) -> awaitable<void> {
            if (counts->started++ == 0) {
                std::optional<bool> open = co_await opened->recv(use_awaitable);
                if (!open || !takes_them) co_return;
            }
            auto echoing = echo_session(counts, std::move(pipe));
            co_await std::move(echoing);
        });
        wait_ready();
        TestPhone phone(*radio, "phone");
        phone.subscribe();
        for (int i = 0; i < kMessages; ++i)
            ASSERT_TRUE(radio->write_command(phone.id(), kBleWriteUuid, TestPhone::frame(1, 1, "m" + std::to_string(i))));
        // Another phone is not held back meanwhile.
        auto other = linked("other", 2);
        ASSERT_TRUE(gate.first.try_send(true));
        if (takes_them) {
            for (int i = 0; i < kMessages; ++i) ASSERT_EQ(phone.receive(1), "m" + std::to_string(i));
            for (const auto& line : log->lines()) EXPECT_EQ(line.find("[ble] link 00000001"), std::string::npos) << line;
        } else {
            ASSERT_TRUE(log->wait_for("[ble] link 00000001: session ended or bad text, closing"));
            // The phone is let go: what it wrote after is taken again.
            phone.send(3, "after");
            EXPECT_EQ(phone.receive(3), "after");
        }
        other->send(2, "still");
        EXPECT_EQ(other->receive(2), "still");
        end_tasks();
        radio = FakeRadio::create(true);
        echo_counts = std::make_shared<EchoCounts>();
    }
}

TEST_F(BleLinks, TheSwitchAndTheRadioGoingOffDropEveryLink) {
    start_ready();
    auto alice = linked("alice", 1);
    auto bob = linked("bob", 2);
    request(false);
    EXPECT_TRUE(sessions_ended(2));
    EXPECT_TRUE(status_becomes("on"));
    // While switched off, writes are answered but make no link.
    ASSERT_TRUE(alice->write(TestPhone::frame(1, 7, "ignored")));
    request(true);
    ASSERT_TRUE(radio->wait_for([&] { return radio->advertising(); }));
    EXPECT_EQ(echo_counts->started.load(), 2);

    alice->send(1, "again");
    EXPECT_EQ(alice->receive(1), "again");
    radio->report_power(false);
    EXPECT_TRUE(sessions_ended(3));
    EXPECT_TRUE(status_becomes("off"));
}

TEST_F(BleLinks, AFailedNotificationClosesTheLinkAndDropsTheRest) {
    start_ready();
    auto phone = linked("phone", 1);
    radio->fail(FakeOp::Notify, ble_peripheral::layer_error("gone"));
    phone->send(1, std::string(400, 'z'));
    ASSERT_TRUE(log->wait_for("[ble] link 00000001: notify failed, closing"));
    EXPECT_TRUE(sessions_ended(1));
    const int tries = radio->calls(FakeOp::Notify);
    radio->fail(FakeOp::Notify, std::nullopt);
    phone->send(2, "next");
    EXPECT_EQ(phone->receive(2), "next");
    EXPECT_EQ(radio->calls(FakeOp::Notify), tries + 1);  // none of the 400 bytes' other frames
}

TEST_F(BleLinks, ALinkWhoseSessionEndedClosesAtItsNextMessage) {
    start_with([counts = echo_counts](SessionPipe pipe) { return one_message_session(counts, std::move(pipe)); });
    wait_ready();
    TestPhone phone(*radio, "phone");
    phone.subscribe();
    phone.send(1, "first");
    ASSERT_TRUE(sessions_ended(1));
    EXPECT_EQ(log->count("[ble] link 00000001: session ended or bad text, closing"), 0);  // it stays listed
    phone.send(1, "second");
    ASSERT_TRUE(log->wait_for("[ble] link 00000001: session ended or bad text, closing"));
    EXPECT_EQ(log->count("[ble] phone phone started link 00000001"), 1);
}

TEST_F(BleLinks, RepliesFasterThanFramesAllArriveInOrder) {
    constexpr int kReplies = 300;  // more than the session's, the pump's and the task's queues hold
    start_with([](SessionPipe pipe) { return flood_session(kReplies, std::move(pipe)); });
    wait_ready();
    TestPhone phone(*radio, "phone");
    phone.subscribe();
    phone.send(1, "go");
    for (int i = 0; i < kReplies; ++i) ASSERT_EQ(phone.receive(1), "reply " + std::to_string(i));
}

// The first session of a run answers its first message only when the test opens the gate
// (its link may have ended by then), with five texts; every later session echoes.
struct LateThenEcho {
    std::shared_ptr<EchoCounts> counts = std::make_shared<EchoCounts>();
    std::shared_ptr<std::atomic<bool>> answered = std::make_shared<std::atomic<bool>>(false);
    std::pair<QueueSender<bool>, QueueReceiver<bool>> gate = make_async_queue<bool>(1);

    BleSessionRunner runner() {
        auto opened = std::make_shared<QueueReceiver<bool>>(std::move(gate.second));
        return [counts = counts, answered = answered, opened](SessionPipe pipe) -> awaitable<void> {
            if (counts->started++ > 0) {
                auto echoing = echo_session(counts, std::move(pipe));
                co_await std::move(echoing);
                co_return;
            }
            std::optional<std::string> text = co_await pipe.inbound.recv(use_awaitable);
            std::optional<bool> open = co_await opened->recv(use_awaitable);
            for (int i = 0; text && open && i < 5; ++i) {
                auto sending = pipe.outbound.send("old " + std::to_string(i), use_awaitable);
                const bool sent = co_await std::move(sending);
                if (!sent) break;
            }
            *answered = true;
        };
    }
};

TEST_F(BleLinks, RepliesOfAnEndedLinkNeverReachALaterLinkWithItsId) {
    LateThenEcho sessions;
    start_with(sessions.runner());
    wait_ready();
    TestPhone phone(*radio, "phone");
    phone.subscribe();
    phone.send(kLink, "go");
    phone.unsubscribe();  // ends the link while its session still works on the answer
    phone.subscribe();
    phone.send(kLink, "new");  // a new link under the same id
    ASSERT_EQ(phone.receive(kLink), "new");
    EXPECT_EQ(log->count("[ble] phone phone started link 12345678"), 2);

    // The first session's answer comes now, for a link that has ended.
    ASSERT_TRUE(sessions.gate.first.try_send(true));
    ASSERT_TRUE(eventually([&] { return sessions.answered->load(); }));
    phone.send(kLink, "last");
    EXPECT_EQ(phone.receive(kLink), "last");  // nothing of the old session came before it
}

TEST_F(BleLinks, APhonePairsAndControlsTheComputerOverFrames) {
    start_ready(false);
    TestPhone bt(*radio, "aa:bb:cc:dd:ee:ff");
    bt.subscribe();
    PhoneClient phone("Pixel");
    allow_next(true);
    bt.send(kLink, phone.pake1(state->current_code()));
    auto pake2 = bt.receive(kLink);
    ASSERT_TRUE(pake2);
    ASSERT_EQ(PhoneClient::tag_of(*pake2), "pake2") << *pake2;
    auto pake3 = phone.pake3(*pake2);
    ASSERT_TRUE(pake3.ok()) << pake3.error() << " " << *pake2;
    bt.send(kLink, *pake3);
    EXPECT_EQ(bt.receive(kLink), R"({"t":"waiting"})");
    auto paired = bt.receive(kLink);
    ASSERT_TRUE(paired);
    ASSERT_TRUE(phone.paired(*paired).ok()) << *paired;

    bt.send(kLink, phone.hello());
    auto ack = bt.receive(kLink);
    ASSERT_TRUE(ack);
    ASSERT_TRUE(phone.hello_ack(*ack).ok()) << *ack;
    for (const char* tag : {"welcome", "now"}) {
        auto sealed = bt.receive(kLink);
        ASSERT_TRUE(sealed);
        auto inner = phone.open(*sealed);
        ASSERT_TRUE(inner.ok()) << *sealed;
        EXPECT_EQ(PhoneClient::tag_of(*inner), tag);
    }

    bt.send(kLink, phone.seal(R"({"t":"move","dx":3,"dy":4})"));
    bt.send(kLink, phone.seal(R"({"t":"ping"})"));
    auto pong = bt.receive(kLink);
    ASSERT_TRUE(pong);
    EXPECT_EQ(phone.open(*pong).value(), R"({"t":"pong"})");
    EXPECT_EQ(inputs(), (std::vector<InputCommand>{input::Glide{25, 3, 4}}));
    std::string via;
    EXPECT_TRUE(connected(phone.device_id(), &via));
    EXPECT_EQ(via, "bluetooth");
}

TEST_F(BleLinks, NotificationsArePacedAtRealTiming) {
    timing = BleTiming{};
    start_ready();
    auto phone = linked("phone", 1);
    const std::size_t before = radio->notifications().size();
    phone->send(1, std::string(400, 'p'));
    ASSERT_EQ(phone->receive(1), std::string(400, 'p'));
    auto sent = radio->notifications();
    ASSERT_EQ(sent.size(), before + 3);
    for (std::size_t i = before + 1; i < sent.size(); ++i) EXPECT_GE(sent[i].at - sent[i - 1].at, 12ms);
}

}  // namespace
}  // namespace mirovane::test
