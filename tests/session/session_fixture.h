#pragma once
// Drives run_session over in-memory pipes with fake platform services on one io_context:
// the test queues phone texts, runs the context until nothing is ready, and reads what the
// helper queued. Timers are tiny where a test waits for one; nothing sleeps.
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/unbounded_queue.h"
#include "platform/fake/fake_apps.h"
#include "platform/fake/fake_pair_prompt.h"
#include "platform/fake/fake_volume.h"
#include "support/phone_client.h"
#include "session/run_session.h"

namespace mirovane::test {

inline Bytes32 fixed_key(std::uint8_t fill) {
    Bytes32 k;
    k.fill(fill);
    return k;
}

// One transport connection: the transport's ends of both queues.
struct Conn {
    PipeSender to_helper;
    PipeReceiver from_helper;
    std::shared_ptr<bool> ended = std::make_shared<bool>(false);

    void send(std::string text) { ASSERT_TRUE(to_helper.try_send(std::move(text))); }
    std::vector<std::string> take() {
        std::vector<std::string> out;
        while (auto t = from_helper.try_recv()) out.push_back(std::move(*t));
        return out;
    }
};

class SessionFixture : public ::testing::Test {
protected:
    SessionFixture() {
        dir_ = std::filesystem::path(::testing::TempDir()) /
               ("session-" + std::to_string(::getpid()) + "-" +
                std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(dir_);
        state = std::make_shared<AppState>(dir_ / "devices.v2.json", std::vector<Device>{});
        auto [tx, rx] = make_watch<MediaSnapshot>(MediaSnapshot{});
        media_tx = std::make_unique<WatchSender<MediaSnapshot>>(std::move(tx));
        media_rx = std::make_unique<WatchReceiver<MediaSnapshot>>(std::move(rx));
        timings.idle_timeout = std::chrono::seconds(10);
        timings.pair_answer_timeout = std::chrono::seconds(10);
    }
    ~SessionFixture() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // The context as the start-up would build it; blocking jobs run on the test's context.
    std::shared_ptr<const SessionContext> context() {
        if (ctx_) return ctx_;
        auto c = std::make_shared<SessionContext>(SessionContext{
            .input = input.tx,
            .host = HostInfo{.name = "desk", .ip = "127.0.0.1"},
            .state = state,
            .media = *media_rx,
            .media_kick = kick,
            .identity = identity_from_secret(std::span<const std::uint8_t, 32>(helper_secret)),
            .pair_prompt = prompt,
            .volume = volume,
            .apps = apps,
            .blocking = io.get_executor(),
            .volume_jobs = boost::asio::make_strand(io),
            .log = [this](std::string_view line) { logged.emplace_back(line); },
            .timings = timings,
            .clock = [this] { return now; },
        });
        ctx_ = c;
        return ctx_;
    }

    Conn start(std::string_view via = "wifi") {
        auto [in_tx, in_rx] = pipe_queue();
        auto [out_tx, out_rx] = pipe_queue();
        Conn conn{std::move(in_tx), std::move(out_rx)};
        boost::asio::co_spawn(io, run_session(context(), SessionPipe{via, std::move(in_rx), std::move(out_tx)}),
                              [ended = conn.ended](std::exception_ptr e) {
                                  *ended = true;
                                  if (e) std::rethrow_exception(e);
                              });
        settle();
        return conn;
    }

    // Runs everything that is ready, without waiting for timers.
    void settle() {
        for (;;) {
            io.restart();
            if (io.poll() == 0) break;
        }
    }
    // Runs until `done()` holds, at most `limit`.
    template <class Done>
    bool run_until(Done done, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        io.restart();
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            if (io.stopped()) io.restart();
            io.run_one_for(std::chrono::milliseconds(50));
        }
        return done();
    }
    // Runs until the context is out of work (the session has ended), at most `limit`.
    void run_until_done(std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
        io.restart();
        io.run_for(limit);
    }

    std::vector<InputCommand> inputs() {
        std::vector<InputCommand> out;
        while (auto c = input.rx.try_recv()) out.push_back(std::move(*c));
        return out;
    }
    bool kicked() {
        bool raised = false;
        boost::asio::cancellation_signal cancel;
        kick->wait(boost::asio::bind_cancellation_slot(
            cancel.slot(), boost::asio::bind_executor(io, [&](boost::system::error_code ec) { raised = !ec; })));
        settle();
        if (!raised) cancel.emit(boost::asio::cancellation_type::all);
        settle();
        return raised;
    }

    // The phone's two pairing messages: pake1 with the current code, then pake3 for the
    // helper's pake2. The caller settles or runs on and reads what came back.
    void send_pake1_then_pake3(Conn& conn, PhoneClient& phone) {
        conn.send(phone.pake1(state->current_code()));
        settle();
        conn.send(phone.pake3(conn.take().at(0)).value());
    }

    // Pairs `phone` through a whole exchange, the user allowing it.
    void pair(Conn& conn, PhoneClient& phone) {
        allow_next(true);
        conn.send(phone.pake1(state->current_code()));
        settle();
        auto pake2 = conn.take();
        ASSERT_EQ(pake2.size(), 1u);
        conn.send(phone.pake3(pake2[0]).value());
        settle();
        auto replies = conn.take();
        ASSERT_EQ(replies.size(), 2u);
        EXPECT_EQ(replies[0], R"({"t":"waiting"})");
        ASSERT_TRUE(phone.paired(replies[1]).ok()) << replies[1];
    }

    // Answers the next pair request as soon as its notification is raised.
    void allow_next(bool allow) {
        prompt->set_on_notify([this, allow](const std::string&) {
            auto snap = state->snapshot();
            ASSERT_FALSE(snap.pending.empty());
            state->answer_pending(snap.pending.back().id, allow);
        });
    }

    // Greets with `phone` and returns the three replies' inner texts: ack, welcome, now.
    std::vector<std::string> greet(Conn& conn, PhoneClient& phone) {
        conn.send(phone.hello());
        settle();
        auto replies = conn.take();
        EXPECT_EQ(replies.size(), 3u);
        if (replies.size() != 3) return {};
        EXPECT_TRUE(phone.hello_ack(replies[0]).ok()) << replies[0];
        return {replies[0], phone.open(replies[1]).value(), phone.open(replies[2]).value()};
    }

    // A device stored for `phone` as if it had paired earlier.
    void store_paired(PhoneClient& phone) {
        auto device = state->add_device(phone.name(), phone.public_key_text()).value();
        phone.set_pairing(device.id, context()->identity.public_key);
    }

    bool connected(const std::string& id, std::string* via = nullptr) {
        for (const auto& d : state->snapshot().devices)
            if (d.id == id) {
                if (via && d.via) *via = *d.via;
                return d.connected;
            }
        return false;
    }

    boost::asio::io_context io;
    std::shared_ptr<AppState> state;
    UnboundedChannel<InputCommand> input = make_unbounded<InputCommand>();
    std::unique_ptr<WatchSender<MediaSnapshot>> media_tx;
    std::unique_ptr<WatchReceiver<MediaSnapshot>> media_rx;
    std::shared_ptr<Kick> kick = Kick::create();
    std::shared_ptr<FakePairPrompt> prompt = std::make_shared<FakePairPrompt>();
    std::shared_ptr<FakeVolume> volume = std::make_shared<FakeVolume>();
    std::shared_ptr<FakeApps> apps = std::make_shared<FakeApps>();
    Bytes32 helper_secret = fixed_key(7);
    SessionTimings timings;
    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
    std::vector<std::string> logged;  // the session's lines for standard error

private:
    std::filesystem::path dir_;
    std::shared_ptr<const SessionContext> ctx_;
};

inline std::string error_text(std::string_view code, std::string_view msg) {
    return R"({"code":")" + std::string(code) + R"(","msg":")" + std::string(msg) + R"(","t":"error"})";
}

}  // namespace mirovane::test
