// The media watcher's loop: publication only on change, the wait chosen by how many phone
// sessions watch, the early read after a poke, and one line per outage of a source.
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "media/media_watcher.h"
#include "platform/fake/fake_audio_output.h"
#include "platform/fake/fake_media_players.h"

namespace mirovane {
namespace {

using namespace std::chrono_literals;

constexpr auto kNever = std::chrono::hours(1);

class MediaWatcherTest : public ::testing::Test {
protected:
    MediaWatcherTest() {
        auto [tx, rx] = make_watch<MediaSnapshot>(MediaSnapshot{});
        tx_.emplace(std::move(tx));
        own_rx_.emplace(std::move(rx));
    }
    // The watcher loops for good: it is cancelled and let end before the context goes, or
    // its frame, parked on the kick that it holds itself, would outlive the context.
    ~MediaWatcherTest() override {
        stop_.emit(boost::asio::cancellation_type::terminal);
        settle();
    }

    // Reads go through the fakes unless a test supplies its own reader.
    void start(MediaWatcherTimings timings, std::function<MediaRead()> read = {}) {
        if (!read) read = [this] { return read_media_snapshot(&audio_, &players_); };
        auto counted = [this, read] {
            ++reads_;
            return read();
        };
        boost::asio::co_spawn(io_,
                              media_watcher(std::move(*tx_), kick_, io_.get_executor(), counted,
                                            [this](std::string_view line) { lines_.emplace_back(line); }, timings),
                              boost::asio::bind_cancellation_slot(stop_.slot(), boost::asio::detached));
    }

    // Runs the loop until `done`, for at most a few seconds of real time, then until the
    // watcher waits again (the read's publication runs after the read itself; a watcher
    // that never waits is let go after a while).
    bool run_until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            io_.restart();
            io_.run_for(1ms);
        }
        settle();
        return true;
    }

    // Runs whatever is ready until the watcher waits on a timer or its kick.
    void settle() {
        for (int turns = 0; turns < 1000; ++turns) {
            io_.restart();
            if (io_.poll_one() == 0) break;
        }
    }

    boost::asio::io_context io_;
    boost::asio::cancellation_signal stop_;
    std::optional<WatchSender<MediaSnapshot>> tx_;
    std::optional<WatchReceiver<MediaSnapshot>> own_rx_;  // the start-up's own receiver
    std::shared_ptr<Kick> kick_ = Kick::create();
    FakeAudioOutput audio_;
    FakeMediaPlayers players_;
    std::atomic<int> reads_{0};
    std::vector<std::string> lines_;
};

TEST_F(MediaWatcherTest, PublishesAChangeOnceAndEqualReadsWakeNobody) {
    WatchReceiver<MediaSnapshot> session = *own_rx_;
    audio_.set({.scalar = 0.4f, .muted = false});
    start({kNever, kNever, 0ms});
    ASSERT_TRUE(run_until([&] { return reads_ == 1; }));
    ASSERT_TRUE(session.has_changed());
    EXPECT_EQ(session.borrow_and_update(), (MediaSnapshot{.volume = 40, .muted = false}));

    kick_->raise();
    ASSERT_TRUE(run_until([&] { return reads_ == 2; }));
    EXPECT_FALSE(session.has_changed());

    audio_.set({.scalar = 0.4f, .muted = true});
    kick_->raise();
    ASSERT_TRUE(run_until([&] { return reads_ == 3; }));
    ASSERT_TRUE(session.has_changed());
    EXPECT_EQ(session.borrow_and_update().muted, true);
}

TEST_F(MediaWatcherTest, WaitsTheIdlePeriodWithoutSessionsAndTheActiveOneWithThem) {
    // Only the start-up's receiver: the idle period applies.
    start({0ms, kNever, kNever});
    EXPECT_TRUE(run_until([&] { return reads_ >= 3; }));
}

TEST_F(MediaWatcherTest, WaitsTheActivePeriodWhileASessionWatches) {
    WatchReceiver<MediaSnapshot> session = *own_rx_;
    start({kNever, 0ms, kNever});
    EXPECT_TRUE(run_until([&] { return reads_ >= 3; }));
}

TEST_F(MediaWatcherTest, APokeDuringAReadEndsTheNextWaitAtOnce) {
    players_.set_during_read([this] {
        if (players_.reads() == 1) kick_->raise();
    });
    start({kNever, kNever, 0ms});
    EXPECT_TRUE(run_until([&] { return reads_ == 2; }));
}

TEST_F(MediaWatcherTest, AfterAPokeTheNextReadWaitsTheShortDelay) {
    start({kNever, kNever, kNever});
    ASSERT_TRUE(run_until([&] { return reads_ == 1; }));
    kick_->raise();
    settle();
    // The poke ended the wait (with no delay the read follows at once, as above), but the
    // delay after it has not run out.
    EXPECT_EQ(reads_, 1);
}

TEST_F(MediaWatcherTest, AFailedReadSkipsItsPublicationAndTheLoopGoesOn) {
    WatchReceiver<MediaSnapshot> session = *own_rx_;
    audio_.set({.scalar = 0.1f, .muted = false});
    std::atomic<int> calls{0};
    start({kNever, kNever, 0ms}, [&] {
        if (calls++ == 0) throw std::runtime_error("read failed");
        return read_media_snapshot(&audio_, &players_);
    });
    ASSERT_TRUE(run_until([&] { return reads_ == 1; }));
    EXPECT_FALSE(session.has_changed());
    kick_->raise();
    ASSERT_TRUE(run_until([&] { return reads_ == 2; }));
    EXPECT_EQ(session.borrow_and_update().volume, 10);
}

TEST_F(MediaWatcherTest, SaysOncePerOutageWhyASourceIsUnavailable) {
    audio_.set({.missing = "Connection refused"});
    players_.set(err("no session bus"));
    start({kNever, kNever, 0ms});
    auto read_again = [&](int n) {
        kick_->raise();
        return run_until([&] { return reads_ == n; });
    };
    ASSERT_TRUE(run_until([&] { return reads_ == 1; }));
    ASSERT_TRUE(read_again(2));
    ASSERT_TRUE(read_again(3));
    EXPECT_EQ(lines_, (std::vector<std::string>{"sound server unavailable: Connection refused",
                                                "media players unavailable: no session bus"}));

    // Back, then gone again: a new outage, a new line.
    audio_.set({});
    ASSERT_TRUE(read_again(4));
    audio_.set({.missing = "Connection refused"});
    ASSERT_TRUE(read_again(5));
    ASSERT_TRUE(read_again(6));
    EXPECT_EQ(lines_.size(), 3u);
    EXPECT_EQ(lines_.back(), "sound server unavailable: Connection refused");
}

}  // namespace
}  // namespace mirovane
