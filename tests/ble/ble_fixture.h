#pragma once
// Runs ble_task on two runtime threads against the in-process peripheral. The test thread
// plays the radio and the phones (their calls block like the system's handler threads),
// and waits for log lines, states and notifications with a deadline.
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "ble/ble_task.h"
#include "ble/gatt_layout.h"
#include "ble_peripheral/fake/fake_peripheral.h"
#include "frame_bytes.h"
#include "session/session_fixture.h"
#include "support/poll.h"

namespace mirovane::test {

using namespace std::chrono_literals;
using ble_peripheral::Bytes;
using ble_peripheral::FakeOp;
using ble_peripheral::FakeRadio;

// Polls `pred` until it holds or `limit` passes.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) {
    return test::poll_until(pred, limit, 1ms);
}

class LogLines {
public:
    void add(std::string_view line) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
        cv_.notify_all();
    }
    int count(const std::string& line) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(lines_.begin(), lines_.end(), line));
    }
    bool wait_for(const std::string& line, int times = 1, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return std::count(lines_.begin(), lines_.end(), line) >= times; });
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::string joined() const {
        std::string out;
        for (const auto& l : lines()) out += l + "\n";
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
};

// A phone on the test thread: frames its messages and reassembles what it is notified.
class TestPhone {
public:
    TestPhone(FakeRadio& radio, std::string id) : radio_(radio), id_(std::move(id)) {}
    const std::string& id() const { return id_; }

    void subscribe() { radio_.subscribe(id_, kBleNotifyUuid); }
    void unsubscribe() { radio_.unsubscribe(id_, kBleNotifyUuid); }
    bool write(Bytes value) {
        auto answer = radio_.write(id_, kBleWriteUuid, std::move(value));
        return answer && answer->status == ble_peripheral::RequestStatus::Success;
    }
    static Bytes frame(std::uint8_t flags, std::uint32_t link, std::string_view payload) {
        return phone_frame(flags, link, payload);
    }
    // One message in frames of `piece` payload bytes.
    void send(std::uint32_t link, std::string_view text, std::size_t piece = 100) {
        std::size_t at = 0;
        do {
            const std::size_t n = std::min(piece, text.size() - at);
            ASSERT_TRUE(write(frame(at + n == text.size() ? 1 : 0, link, text.substr(at, n))));
            at += n;
        } while (at < text.size());
    }
    // The next whole message notified on `link`.
    std::optional<std::string> receive(std::uint32_t link, std::chrono::milliseconds limit = 10s) {
        std::optional<std::string> out;
        radio_.wait_for(
            [&] {
                take();
                auto& queue = complete_[link];
                if (queue.empty()) return false;
                out = std::move(queue.front());
                queue.pop_front();
                return true;
            },
            limit);
        return out;
    }
    // Every notification frame this phone got so far, in order.
    const std::vector<Bytes>& frames() {
        take();
        return frames_;
    }

private:
    void take() {
        for (auto& f : radio_.take_received(id_)) {
            if (f.size() < 5) continue;
            const std::uint32_t link = f[1] | f[2] << 8 | f[3] << 16 | std::uint32_t(f[4]) << 24;
            partial_[link].append(f.begin() + 5, f.end());
            if (f[0] & 1) complete_[link].push_back(std::exchange(partial_[link], {}));
            frames_.push_back(std::move(f));
        }
    }

    FakeRadio& radio_;
    std::string id_;
    std::map<std::uint32_t, std::string> partial_;
    std::map<std::uint32_t, std::deque<std::string>> complete_;
    std::vector<Bytes> frames_;
};

// Sessions that echo every text, counted.
struct EchoCounts {
    std::atomic<int> started{0};
    std::atomic<int> ended{0};
};

inline boost::asio::awaitable<void> echo_session(std::shared_ptr<EchoCounts> counts, SessionPipe pipe) {
    ++counts->started;
    for (;;) {
        std::optional<std::string> text = co_await pipe.inbound.recv(boost::asio::use_awaitable);
        if (!text) break;
        auto sending = pipe.outbound.send(std::move(*text), boost::asio::use_awaitable);
        const bool sent = co_await std::move(sending);
        if (!sent) break;
    }
    ++counts->ended;
}

class BleFixture : public SessionFixture {
protected:
    BleFixture() {
        timing.step_timeout = 2s;
        timing.power_tries = 3;
        timing.power_pause = 1ms;
        timing.tick = 1h;  // the first tick only, unless a test wants more
        timing.notify_pause = 0ms;
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io.run(); });
    }
    // Ends the task while the runtime still runs, so that nothing it owns (the daemon
    // backend's loop thread, calls still under way) reaches the runtime after it is gone.
    void TearDown() override { end_tasks(); }
    // Ends the tasks started so far and waits for them; the next start begins afresh, with
    // a new log.
    void end_tasks() {
        const int started = static_cast<int>(cancels_.size());
        if (tasks_ended_->load() < started) {
            boost::asio::post(io, [this] {
                for (auto& c : cancels_) c.emit(boost::asio::cancellation_type::terminal);
            });
            EXPECT_TRUE(eventually([&] { return tasks_ended_->load() == started; })) << "the Bluetooth task did not end";
        }
        // The signals stay until the runtime is gone: an ended task may still be letting go
        // of its slot. Signalling an ended task again does nothing.
        *task_done = false;
        log = std::make_shared<LogLines>();
    }
    ~BleFixture() override {
        work_.reset();
        io.stop();
        for (auto& t : threads_) t.join();
    }

    // Starts the task with echo sessions, with `runner`'s, or with real ones.
    void start() { start_with([counts = echo_counts](SessionPipe p) { return echo_session(counts, std::move(p)); }); }
    void start_real() { start_with(nullptr); }
    void start_with(BleSessionRunner runner) {
        BleDeps deps;
        deps.open_peripheral = opener ? opener : radio->opener();
        deps.log = [lines = log](std::string_view line) { lines->add(line); };
        deps.timing = timing;
        deps.seed = 1;
        deps.run_session = std::move(runner);
        auto [tx, rx] = make_async_queue<bool>(kBleControlCapacityForTests);
        control = std::make_unique<QueueSender<bool>>(std::move(tx));
        auto ctx = std::make_shared<SessionContext>(*context());
        ctx->host.name = host_name;
        boost::asio::co_spawn(io, ble_task(std::move(ctx), std::move(rx), std::move(deps)),
                              boost::asio::bind_cancellation_slot(cancels_.emplace_back().slot(),
                                                                  [done = task_done, ended = tasks_ended_](std::exception_ptr) {
                                                                      ++*ended;
                                                                      *done = true;
                                                                  }));
    }
    // Starts with the radio on and waits for the ready line.
    void start_ready(bool echo = true) {
        if (echo)
            start();
        else
            start_real();
        wait_ready();
    }
    void wait_ready() {
        ASSERT_TRUE(log->wait_for("[ble] ready: powered=true allowed=true advertising=true")) << log->joined();
    }

    // A switch request, waiting for room as set_bluetooth does.
    void request(bool on) {
        auto queued = std::make_shared<std::promise<bool>>();
        auto taken = queued->get_future();
        control->send(on, [queued](boost::system::error_code, bool ok) { queued->set_value(ok); });
        ASSERT_EQ(taken.wait_for(10s), std::future_status::ready);
        ASSERT_TRUE(taken.get());
    }
    std::string status() { return state->snapshot().ble_status; }
    bool status_becomes(const std::string& text) { return eventually([&] { return status() == text; }); }

    static constexpr std::size_t kBleControlCapacityForTests = 8;
    BleTiming timing;
    std::string host_name = "desk";
    std::shared_ptr<FakeRadio> radio = FakeRadio::create(true);
    ble_peripheral::PeripheralOpener opener;  // in place of the fake radio's
    std::shared_ptr<LogLines> log = std::make_shared<LogLines>();
    std::shared_ptr<EchoCounts> echo_counts = std::make_shared<EchoCounts>();
    std::unique_ptr<QueueSender<bool>> control;
    std::shared_ptr<std::atomic<bool>> task_done = std::make_shared<std::atomic<bool>>(false);

private:
    std::list<boost::asio::cancellation_signal> cancels_;  // one per task started
    std::shared_ptr<std::atomic<int>> tasks_ended_ = std::make_shared<std::atomic<int>>(0);
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io);
    std::vector<std::thread> threads_;
};

}  // namespace mirovane::test
