/*
 * Tests AppState. The pairing code is six characters from kCodeAlphabet, is handed out five times
 * and lives 300 seconds. The device list is changed in memory and saved to devices.v2.json, only
 * keeping a change when the save works. Pending pair requests are answered through per-request
 * receivers. Live-connection entries are owned by the session token that set them. A change
 * counter can be subscribed to. FakeEnv replaces the clocks and the random source, so tests can
 * move time by hand and get repeatable bytes. Each fixture test works in a fresh random temp
 * folder that TearDown removes; the final test uses the default environment and real threads.
 */
#include "state/app_state.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "support/full_disk.h"
#include "state/random.h"
#include "support/read_file.h"

namespace mirovane {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using test::read_file;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

struct FakeEnv {
    // Starting 1000 hours in keeps the five-second step back in the clock-ran-backwards case far
    // above the clock's zero.
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
    std::uint64_t unix = 1'700'000'000;
    // Random bytes count upward across calls, so successive ids and codes differ yet every run
    // gets the same ones.
    std::uint8_t next = 0;

    // Each lambda captures this, so the FakeEnv must outlive any AppState built from it.
    StateEnv env() {
        return StateEnv{[this] { return now; }, [this] { return unix; },
                        [this](std::span<std::uint8_t> out) {
                            for (auto& b : out) b = next++;
                        }};
    }
};

class AppStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is not created here; the first save makes it.
        dir_ = fs::temp_directory_path() / ("mirovane-state-" + random_hex(6));
        path_ = dir_ / "devices.v2.json";
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::unique_ptr<AppState> make(std::vector<Device> devices = {}) {
        return std::make_unique<AppState>(path_, std::move(devices), fake_.env());
    }

    FakeEnv fake_;
    fs::path dir_;
    fs::path path_;
};

TEST_F(AppStateTest, CodeIsUsedFiveTimesThenReplaced) {
    auto s = make();
    std::string first = s->current_code();
    ASSERT_EQ(first.size(), 6u);
    for (char c : first) EXPECT_NE(kCodeAlphabet.find(c), std::string_view::npos);
    // The same code comes back for all five takes; after that current_code gives a new one and the
    // attempt count starts again at 0.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s->take_code(), first) << i;
    std::string second = s->current_code();
    EXPECT_NE(second, first);
    EXPECT_EQ(s->with_locked([](StateFields& f) { return f.attempts; }), 0u);
    EXPECT_EQ(s->take_code(), second);
}

TEST_F(AppStateTest, CodeLifeAndSecondsLeft) {
    struct Case {
        const char* name;
        std::chrono::nanoseconds age;
        bool same_code;
        std::uint64_t secs_left;
    };
    // secs_left is the whole seconds left, rounded down: at 10.5 s, 300 − 10.5 = 289.5 gives 289,
    // and at 299.5 s it is already 0 while the code is still valid. At 300 s the code is replaced
    // with a full 300, and a negative age counts as fresh.
    const Case cases[] = {
        {"fresh", 0s, true, 300},
        {"10 s", 10s, true, 290},
        {"10.5 s", 10500ms, true, 289},
        {"299.5 s", 299500ms, true, 0},
        {"299.9 s still handed out", 299900ms, true, 0},
        {"300 s expired", 300s, false, 300},
        {"clock ran backwards", -5s, true, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = make();
        std::string code = s->current_code();
        fake_.now += c.age;
        auto snap = s->snapshot();
        EXPECT_EQ(snap.code == code, c.same_code);
        EXPECT_EQ(snap.secs_left, c.secs_left);
        EXPECT_EQ(snap.code_ttl, 300u);
        // take_code returns what the snapshot showed, so the snapshot itself already replaced an
        // expired code.
        EXPECT_EQ(s->take_code(), snap.code);
    }
}

TEST_F(AppStateTest, ExpiredCodeIsReplacedBeforeTakingAndPairingOrRequestReplacesIt) {
    auto s = make();
    std::string a = s->take_code();
    fake_.now += 300s;
    std::string b = s->take_code();
    EXPECT_NE(a, b);
    // The expired code was replaced before the take, so the new code's count starts from this one
    // take.
    EXPECT_EQ(s->with_locked([](StateFields& f) { return f.attempts; }), 1u);
    // A successful pairing replaces the code and resets attempts, and new_code replaces it on
    // request.
    ASSERT_TRUE(s->add_device("Phone", "pk").ok());
    std::string c = s->current_code();
    EXPECT_NE(c, b);
    EXPECT_EQ(s->with_locked([](StateFields& f) { return f.attempts; }), 0u);
    s->new_code();
    EXPECT_NE(s->current_code(), c);
}

TEST_F(AppStateTest, AddDeviceCutsNameReplacesSameKeyAndSaves) {
    auto s = make();
    std::string ascii61(61, 'a');
    std::string accented;
    for (int i = 0; i < 60; ++i) accented += "\xC3\xA9";  // 60 non-ASCII characters, 120 bytes
    Device one = s->add_device(ascii61, "KEY1").value();
    Device two = s->add_device(accented, "KEY2").value();
    // The 60 two-byte characters are kept in full, so the limit of 60 counts characters, not
    // bytes.
    EXPECT_EQ(one.name, std::string(60, 'a'));
    EXPECT_EQ(two.name, accented);
    EXPECT_EQ(one.id.size(), 16u);
    // last_seen comes from the fake Unix clock.
    EXPECT_EQ(one.last_seen, fake_.unix);
    EXPECT_NE(one.id, two.id);

    // Pairing the same key again removes the old entry and appends a new one with a fresh id, so
    // the order becomes two, then again.
    Device again = s->add_device("Renamed", "KEY1").value();
    auto snap = s->snapshot();
    ASSERT_EQ(snap.devices.size(), 2u);
    EXPECT_EQ(snap.devices[0].id, two.id);
    EXPECT_EQ(snap.devices[1].id, again.id);
    EXPECT_FALSE(s->is_paired(one.id));
    EXPECT_EQ(load_devices(path_), (std::vector<Device>{two, again}));
}

TEST_F(AppStateTest, TouchAndForgetRewriteFileAlsoForUnknownIds) {
    Device d{"00112233aabbccdd", "P", "K", 5};
    auto s = make({d});
    // An unknown id changes no device, yet the file afterwards holds d.
    s->touch_device("unknown");
    EXPECT_EQ(load_devices(path_), std::vector<Device>{d});
    fake_.unix = 99;
    s->touch_device(d.id);
    EXPECT_EQ(s->find_device(d.id)->last_seen, 99u);
    EXPECT_EQ(load_devices(path_)[0].last_seen, 99u);

    auto rx = s->subscribe_changes();
    // With the file deleted, forgetting an unknown id must write it again, and the counter moves
    // from 0 to 1.
    fs::remove(path_);
    ASSERT_TRUE(s->forget_device("unknown").ok());
    EXPECT_TRUE(fs::exists(path_));
    EXPECT_TRUE(rx.has_changed());
    EXPECT_EQ(rx.borrow_and_update(), 1u);
    ASSERT_TRUE(s->forget_device(d.id).ok());
    EXPECT_EQ(rx.borrow_and_update(), 2u);
    // An empty list is saved in this exact layout.
    EXPECT_EQ(read_file(path_), "{\n  \"devices\": []\n}");
}

TEST_F(AppStateTest, PendingRequestsAnsweredDroppedAndTimedOut) {
    asio::io_context io;
    auto s = make();
    // The name is cut to 60 characters and the id has 12; each request gets its own receiver.
    auto [id, rx] = s->add_pending(std::string(70, 'n'));
    auto [dup_id, dup_rx] = s->add_pending("other");
    EXPECT_EQ(id.size(), 12u);
    EXPECT_EQ(s->pending_name(id), std::string(60, 'n'));
    EXPECT_FALSE(s->answer_pending("nope", true));

    std::optional<std::optional<bool>> answer, dropped;
    asio::co_spawn(io, [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> { answer = co_await rx.recv(); }, asio::detached);
    asio::co_spawn(io, [&, rx = std::move(dup_rx)]() mutable -> asio::awaitable<void> { dropped = co_await rx.recv(); }, asio::detached);
    // poll starts both coroutines so they are already waiting in recv before the answer and the
    // removal happen.
    io.poll();
    EXPECT_TRUE(s->answer_pending(id, true));
    // Removing a request ends its receiver with nullopt instead of an answer.
    s->remove_pending(dup_id);
    io.run();
    EXPECT_EQ(answer, std::optional<bool>(true));
    ASSERT_TRUE(dropped);
    EXPECT_EQ(*dropped, std::nullopt);
    // Answering also takes the request off the list.
    EXPECT_TRUE(s->snapshot().pending.empty());

    // A session that timed out and dropped its receiver: the answer is a no-op.
    auto [late_id, late_rx] = s->add_pending("late");
    io.restart();
    int timeouts = 0;
    asio::co_spawn(io, [&, rx = std::move(late_rx)]() mutable -> asio::awaitable<void> {
        asio::steady_timer timer(io, 1ms);
        // recv races a 1 ms timer; index 1 means the timer won. When the coroutine ends, the
        // receiver is destroyed, so the later answer finds nobody and the request is gone.
        auto r = co_await (rx.recv() || timer.async_wait(asio::use_awaitable));
        if (r.index() == 1) ++timeouts;
    }, asio::detached);
    io.run();
    EXPECT_EQ(timeouts, 1);
    EXPECT_FALSE(s->answer_pending(late_id, false));  // nobody took it
    EXPECT_FALSE(s->pending_name(late_id));
}

TEST_F(AppStateTest, PairingAndRemovalThatCannotBeSavedChangeNothing) {
    auto s = make();
    Device kept = s->add_device("Kept", "KEY1").value();
    const std::string file_before = read_file(path_);
    LiveToken token = s->new_live_token();
    s->set_live(kept.id, "wifi", token);
    const std::string code = s->current_code();
    auto rx = s->subscribe_changes();
    {
        // While full is in scope, saves fail with "No space left on device".
        test::FullDisk full;
        auto added = s->add_device("New", "KEY2");
        ASSERT_FALSE(added.ok());
        EXPECT_EQ(added.error(), "Couldn't save the paired phones: No space left on device");
        // Neither failed save may change memory: the new device is absent, the kept one keeps its
        // live entry, the code stays the same and subscribers see no change.
        auto forgotten = s->forget_device(kept.id);
        ASSERT_FALSE(forgotten.ok());
        EXPECT_EQ(forgotten.error(), "Couldn't save the paired phones: No space left on device");

        // A last-seen update keeps its change in memory; the next save writes it.
        fake_.unix = 1'800'000'000;
        s->touch_device(kept.id);
    }
    auto snap = s->snapshot();
    ASSERT_EQ(snap.devices.size(), 1u);
    EXPECT_EQ(snap.devices[0].id, kept.id);
    EXPECT_EQ(snap.devices[0].last_seen, 1'800'000'000u);
    EXPECT_EQ(snap.devices[0].via, "wifi");
    EXPECT_EQ(s->current_code(), code);
    EXPECT_FALSE(rx.has_changed());
    EXPECT_EQ(read_file(path_), file_before);
    // Only the devices file remains in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // no temporaries left

    // With room again everything goes through, the late last-seen time included.
    Device added = s->add_device("New", "KEY2").value();
    // The next successful save also writes the last_seen change made in memory during the failure.
    EXPECT_EQ(load_devices(path_), (std::vector<Device>{{kept.id, "Kept", "KEY1", 1'800'000'000}, added}));
}

TEST_F(AppStateTest, RemovePendingDropsEveryRequestWithTheId) {
    fake_.next = 0;
    auto s = make();
    s->add_pending("a");
    auto id = s->with_locked([](StateFields& f) { return f.pending[0].id; });
    // Force a clash: two requests with one id.
    s->with_locked([&](StateFields& f) { f.pending.push_back(PendingPair{std::nullopt, id, "b"}); });
    s->add_pending("c");
    // pending_name reports the first request with the id.
    EXPECT_EQ(s->pending_name(id), "a");
    // Both requests sharing the id are dropped, leaving only "c".
    s->remove_pending(id);
    auto snap = s->snapshot();
    ASSERT_EQ(snap.pending.size(), 1u);
    EXPECT_EQ(snap.pending[0].name, "c");
}

TEST_F(AppStateTest, LiveEntryBelongsToTheSessionThatSetIt) {
    Device d{"00112233aabbccdd", "P", "K", 5};
    auto s = make({d});
    // Each token marks one session; clear_live removes the entry only when given the token that
    // set it.
    LiveToken wifi = s->new_live_token();
    LiveToken ble = s->new_live_token();
    s->set_live(d.id, "wifi", wifi);
    EXPECT_EQ(s->snapshot().devices[0].via, "wifi");
    s->set_live(d.id, "bluetooth", ble);  // the later greeting wins
    s->clear_live(d.id, wifi);            // the older session ends: the newer keeps its entry
    auto snap = s->snapshot();
    EXPECT_TRUE(snap.devices[0].connected);
    EXPECT_EQ(snap.devices[0].via, "bluetooth");
    s->clear_live(d.id, ble);
    snap = s->snapshot();
    EXPECT_FALSE(snap.devices[0].connected);
    EXPECT_EQ(snap.devices[0].via, std::nullopt);

    s->set_live(d.id, "wifi", wifi);
    // Forgetting a device also drops its live entry.
    ASSERT_TRUE(s->forget_device(d.id).ok());
    EXPECT_TRUE(s->with_locked([](StateFields& f) { return f.live.empty(); }));
}

TEST_F(AppStateTest, SwitchesStartOnAndStatusStarting) {
    auto s = make();
    auto snap = s->snapshot();
    EXPECT_TRUE(snap.enabled && snap.wifi_enabled && snap.ble_enabled && snap.apps_enabled);
    EXPECT_EQ(snap.ble_status, "starting");
    s->set_enabled(false);
    s->set_wifi_enabled(false);
    s->set_ble_enabled(false);
    s->set_apps_enabled(false);
    s->set_ble_status("unavailable");
    EXPECT_FALSE(s->is_enabled() || s->is_wifi_enabled() || s->is_ble_enabled() || s->is_apps_enabled());
    EXPECT_EQ(s->snapshot().ble_status, "unavailable");
}

TEST(AppStateShared, ManyThreadsAndAWaitingSubscriber) {
    auto dir = fs::temp_directory_path() / ("mirovane-state-" + random_hex(6));
    // This two-argument constructor uses AppState's default environment, not FakeEnv.
    auto state = std::make_shared<AppState>(dir / "devices.v2.json", std::vector<Device>{});
    asio::io_context io;
    std::atomic<int> wakeups{0};
    constexpr int kThreads = 4, kRounds = 50;
    // The loop ends once the counter reaches kThreads*kRounds or changed() reports that the sender
    // closed, so io.run returns and runner can be joined.
    asio::co_spawn(io, [&, rx = state->subscribe_changes()]() mutable -> asio::awaitable<void> {
        while (rx.borrow() < std::uint64_t(kThreads * kRounds)) {
            if (!co_await rx.changed()) break;
            ++wakeups;
        }
    }, asio::detached);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                Device d = state->add_device("phone", "pk" + std::to_string(t) + "-" + std::to_string(i)).value();
                state->take_code();
                auto [pid, rx] = state->add_pending("x");
                state->answer_pending(pid, true);
                state->snapshot();
                EXPECT_TRUE(state->forget_device(d.id).ok());
            }
        });
    }
    std::thread runner([&] { io.run(); });
    for (auto& th : threads) th.join();
    runner.join();
    // Only at least one wakeup is required, since changes that land close together can be seen in
    // a single wakeup.
    EXPECT_GE(wakeups.load(), 1);
    EXPECT_TRUE(state->snapshot().devices.empty());
    // After hundreds of takes, the current code still has six characters.
    EXPECT_EQ(state->snapshot().code.size(), 6u);
    EXPECT_EQ(load_devices(dir / "devices.v2.json"), std::vector<Device>{});
    fs::remove_all(dir);
}

}  // namespace
}  // namespace mirovane
