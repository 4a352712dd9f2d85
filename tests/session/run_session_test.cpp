/*
 * Exercises run_session end to end through SessionFixture's in-memory pipes. Each test starts a
 * session for a transport name, feeds it phone texts, drains the context with settle or
 * run_until_done, and compares what the helper queued back. The cases cover the gates checked
 * before any text is read, silent endings on unreadable input, idle and closed-inbound endings,
 * and now-playing state given in the greeting and pushed only after it. They also cover device
 * removal, texts queued behind a pairing wait, and command order on several threads with a
 * separate blocking pool.
 */
#include "session_fixture.h"

#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>

#include <thread>

namespace mirovane::test {
namespace {

using RunSessionTest = SessionFixture;

// A phone that greets, sends `moves` pointer moves and a ping, waits for the pong and
// hangs up; every step awaited on the runtime like a transport would.
boost::asio::awaitable<void> drive_phone(PhoneClient& phone, PipeSender& tx, PipeReceiver& rx, int moves, std::string& pong) {
    using boost::asio::use_awaitable;
    co_await tx.send(phone.hello(), use_awaitable);
    auto ack = co_await rx.recv(use_awaitable);
    // Any failed step returns early and leaves pong empty, so the test sees the failure as a
    // missing pong.
    if (!ack || !phone.hello_ack(*ack).ok()) co_return;
    for (int i = 0; i < 2; ++i) {  // welcome, now
        auto sealed = co_await rx.recv(use_awaitable);
        if (!sealed || !phone.open(*sealed).ok()) co_return;
    }
    // Each move carries dx equal to its index, so move i must arrive as Move{i, 0} and the order
    // can be checked.
    for (int i = 1; i <= moves; ++i)
        co_await tx.send(phone.seal(R"({"t":"move","dx":)" + std::to_string(i) + R"(,"dy":0})"), use_awaitable);
    co_await tx.send(phone.seal(R"({"t":"ping"})"), use_awaitable);
    auto reply = co_await rx.recv(use_awaitable);
    if (!reply) co_return;
    auto opened = phone.open(*reply);
    if (opened.ok()) pong = opened.value();
    // Closing the phone's sending end closes the session's inbound queue. That ends the session
    // and lets the runtime run out of work.
    tx.close();
}

// The exact reply from a disabled helper. The gate cases compare it as a raw string, so it goes
// out unsealed.
const std::string kDisabled = error_text("disabled", "Remote control is turned off on this computer.");

TEST_F(RunSessionTest, GatesComeBeforeReading) {
    struct Case {
        const char* name;
        std::string_view via;
        bool enabled, wifi;
        std::string text;
        std::vector<std::string> replies;
    };
    // Being disabled wins over every other check: the error goes out whatever the text or
    // transport, even for text that is not JSON, and the session then ends. With the helper
    // enabled but wifi off, a wifi session ends with no reply at all, even for a pake1.
    const Case cases[] = {
        {"disabled answers even garbage", "wifi", false, true, "garbage", {kDisabled}},
        {"disabled beats wifi off", "wifi", false, false, R"({"t":"ping"})", {kDisabled}},
        {"disabled over bluetooth", "bluetooth", false, true, "[]", {kDisabled}},
        {"wifi off ends a wifi session silently", "wifi", true, false, R"({"T":"AAAA","t":"pake1"})", {}},
    };
    // Every case sets both flags itself, so nothing from an earlier case carries over in the
    // shared state.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state->set_enabled(c.enabled);
        state->set_wifi_enabled(c.wifi);
        auto conn = start(c.via);
        conn.send(c.text);
        // run_until_done returns once the context has no work left, which here means the session
        // has finished.
        run_until_done();
        EXPECT_EQ(conn.take(), c.replies);
        EXPECT_TRUE(*conn.ended);
    }
}

// Wifi off gates only wifi sessions: a bluetooth session for a stored device still greets and
// answers a ping.
TEST_F(RunSessionTest, WifiSwitchDoesNotTouchBluetoothSessions) {
    PhoneClient phone("Pixel");
    store_paired(phone);
    state->set_wifi_enabled(false);
    auto conn = start("bluetooth");
    // Three replies: ack, welcome and now.
    ASSERT_EQ(greet(conn, phone).size(), 3u);
    conn.send(phone.seal(R"({"t":"ping"})"));
    settle();
    auto replies = conn.take();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(phone.open(replies[0]).value(), R"({"t":"pong"})");
}

// Each text is refused before anything is answered: malformed JSON, non-object values, a ping
// before any greeting, extra bytes before the object, a version written as 2.0, a tag in the wrong
// case, and the empty string.
TEST_F(RunSessionTest, UnreadableTextsEndSilently) {
    const std::string texts[] = {
        "garbage", "[]", R"("x")", R"({"t":"ping"})", "\xEF\xBB\xBF{\"T\":\"AAAA\",\"t\":\"pake1\"}",
        R"({"t":"hello","id":"a","e":"b","v":2.0})", R"({"t":"Pake1","T":"AAAA"})", "",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        auto conn = start();
        conn.send(text);
        run_until_done();
        EXPECT_TRUE(conn.take().empty());
        EXPECT_TRUE(*conn.ended);
    }
}

// With a 20 ms idle timeout and no text at all, the session ends on its own and sends nothing.
TEST_F(RunSessionTest, IdleSessionEndsWithoutAMessage) {
    timings.idle_timeout = std::chrono::milliseconds(20);
    auto conn = start();
    run_until_done();
    EXPECT_TRUE(*conn.ended);
    EXPECT_TRUE(conn.take().empty());
}

// The session is already waiting after start, so closing the transport's sending end is the only
// thing that ends it.
TEST_F(RunSessionTest, ClosedInboundEndsTheSession) {
    auto conn = start();
    EXPECT_FALSE(*conn.ended);
    conn.to_helper.close();
    settle();
    EXPECT_TRUE(*conn.ended);
    EXPECT_TRUE(conn.take().empty());
}

// A snapshot published before the greeting is not pushed on its own; it arrives as the greeting's
// third reply instead. Unset fields are written as null, and the keys come out in sorted order.
TEST_F(RunSessionTest, NowPlayingIsPushedOnlyAfterTheGreeting) {
    PhoneClient phone("Pixel");
    store_paired(phone);
    auto conn = start();
    media_tx->send(MediaSnapshot{.title = "Before"});
    settle();
    EXPECT_TRUE(conn.take().empty());

    auto greeting = greet(conn, phone);
    ASSERT_EQ(greeting.size(), 3u);
    EXPECT_EQ(greeting[2],
              R"({"app":null,"artist":null,"muted":null,"playing":null,"t":"now","title":"Before","volume":null})");
    settle();
    EXPECT_TRUE(conn.take().empty());  // the greeting's state is not pushed again

    // Two changes before the session looks arrive as one push of the latest.
    media_tx->send(MediaSnapshot{.title = "One"});
    media_tx->send(MediaSnapshot{.title = "Two", .playing = false, .volume = 100, .muted = true});
    // Both sends land before the session runs, so only the snapshot titled Two is pushed.
    settle();
    auto pushed = conn.take();
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(phone.open(pushed[0]).value(),
              R"({"app":null,"artist":null,"muted":true,"playing":false,"t":"now","title":"Two","volume":100})");
}

TEST_F(RunSessionTest, ClosedMediaBroadcastStopsPushesOnly) {
    PhoneClient phone("Pixel");
    store_paired(phone);
    auto conn = start();
    ASSERT_EQ(greet(conn, phone).size(), 3u);
    media_tx->close();
    settle();
    EXPECT_TRUE(conn.take().empty());
    conn.send(phone.seal(R"({"t":"ping"})"));
    settle();
    auto replies = conn.take();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(phone.open(replies[0]).value(), R"({"t":"pong"})");
    EXPECT_FALSE(*conn.ended);
}

// Each round waits 100 ms, under the 200 ms idle timeout, then pushes one snapshot. Three rounds
// last 300 ms, longer than the idle time, so the pushes are what keep the session open. After the
// last push nothing else arrives, and the session ends on idle.
TEST_F(RunSessionTest, PushesKeepASilentPhoneConnected) {
    timings.idle_timeout = std::chrono::milliseconds(200);
    PhoneClient phone("Pixel");
    store_paired(phone);
    auto conn = start();
    ASSERT_EQ(greet(conn, phone).size(), 3u);
    // Each push within the idle time keeps the silent phone connected.
    for (int i = 0; i < 3; ++i) {
        // settle can leave the context stopped, and run_for would return at once without restart.
        io.restart();
        io.run_for(std::chrono::milliseconds(100));
        media_tx->send(MediaSnapshot{.volume = static_cast<std::uint8_t>(i)});
        settle();
        EXPECT_EQ(conn.take().size(), 1u);
        ASSERT_FALSE(*conn.ended);
    }
    run_until_done();
    EXPECT_TRUE(*conn.ended);
}

// Forgetting the device while its session is open sends one sealed removed notice, ends the
// session and clears the device's connected flag.
TEST_F(RunSessionTest, RemovalNoticeEndsTheSession) {
    PhoneClient phone("Pixel");
    store_paired(phone);
    auto conn = start();
    ASSERT_EQ(greet(conn, phone).size(), 3u);
    // A ping answered first shows the session is fully live before the removal.
    conn.send(phone.seal(R"({"t":"ping"})"));
    settle();
    auto pong = conn.take();
    ASSERT_EQ(pong.size(), 1u);
    EXPECT_TRUE(phone.open(pong[0]).ok());
    ASSERT_TRUE(state->forget_device(phone.device_id()).ok());
    settle();
    auto notice = conn.take();
    ASSERT_EQ(notice.size(), 1u);
    EXPECT_EQ(phone.open(notice[0]).value(), R"({"t":"removed"})");
    EXPECT_TRUE(*conn.ended);
    EXPECT_FALSE(connected(phone.device_id()));
}

TEST_F(RunSessionTest, TextsArrivingDuringAPairWaitAreHandledAfterItInOrder) {
    PhoneClient phone("Pixel");
    auto conn = start();
    // Clearing the notify hook means nobody answers, so the pair request stays pending and the
    // session waits on it.
    prompt->set_on_notify(nullptr);
    conn.send(phone.pake1(state->current_code()));
    settle();
    conn.send(phone.pake3(conn.take().at(0)).value());
    settle();
    EXPECT_EQ(conn.take(), std::vector<std::string>{R"({"t":"waiting"})"});
    PhoneClient second("Tablet");
    conn.send(second.pake1(state->current_code()));  // waits in the inbound queue
    settle();
    EXPECT_TRUE(conn.take().empty());

    // Allowing the pending request releases the wait. Its reply goes out first, and only then is
    // the second device's pake1, queued during the wait, handled.
    state->answer_pending(state->snapshot().pending.at(0).id, true);
    settle();
    auto replies = conn.take();
    ASSERT_EQ(replies.size(), 2u);  // "paired", then the queued pake1's "pake2"
    EXPECT_TRUE(phone.paired(replies[0]).ok());
    EXPECT_EQ(PhoneClient::tag_of(replies[1]), "pake2");
}

// Runs the session and a phone coroutine on four threads, with blocking jobs on a two-thread pool
// and volume jobs on a strand of that pool. All 300 moves must still reach the input channel in
// the order sent.
TEST_F(RunSessionTest, CommandsKeepTheirOrderOnAMultiThreadRuntime) {
    PhoneClient phone("Pixel");
    store_paired(phone);
    boost::asio::io_context runtime(4);
    boost::asio::thread_pool pool(2);
    // A copy of the fixture's context with only the two executors swapped.
    auto mt = std::make_shared<SessionContext>(*context());
    mt->blocking = pool.get_executor();
    mt->volume_jobs = boost::asio::make_strand(pool);

    auto [in_tx, in_rx] = pipe_queue();
    auto [out_tx, out_rx] = pipe_queue();
    bool ended = false;
    boost::asio::co_spawn(runtime, run_session(mt, SessionPipe{"wifi", std::move(in_rx), std::move(out_tx)}),
                          [&](std::exception_ptr) { ended = true; });
    std::string pong;
    constexpr int kMoves = 300;  // several times the pipe's capacity
    boost::asio::co_spawn(runtime, drive_phone(phone, in_tx, out_rx, kMoves, pong), boost::asio::detached);

    std::vector<std::thread> threads;
    // Each thread runs for at most ten seconds, and run_for returns sooner once the runtime is out
    // of work, after the phone closes and the session ends.
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { runtime.run_for(std::chrono::seconds(10)); });
    for (auto& t : threads) t.join();
    // Joining the pool waits for blocking jobs still queued before the inputs are read.
    pool.join();

    EXPECT_TRUE(ended);
    EXPECT_EQ(pong, R"({"t":"pong"})");
    auto got = inputs();
    ASSERT_EQ(got.size(), std::size_t(kMoves));
    for (int i = 0; i < kMoves; ++i) EXPECT_EQ(got[i], InputCommand(input::Move{i + 1, 0}));
    // Once the session has ended, the device is no longer marked connected.
    EXPECT_FALSE(connected(phone.device_id()));
}

}  // namespace
}  // namespace mirovane::test
