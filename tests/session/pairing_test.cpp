/*
 * Runs the pairing exchange, pake1 and the reply to it, pake3 and the prompt's answer, and checks
 * what the phone is told, what is stored and saved, and what the pending list and pairing code
 * become. pair() and send_pake1_then_pake3() send the messages; allow_next and
 * prompt->set_on_notify decide how the user's answer arrives, and timings.pair_answer_timeout
 * bounds the wait. Refusals at the code step are a plaintext bad_code error, refusals after the
 * prompt are waiting followed by denied, and broken messages end the session with no reply at all.
 */
#include "session_fixture.h"

#include <nlohmann/json.hpp>

#include <boost/asio/steady_timer.hpp>

#include <thread>

#include "core/base64.h"
#include "support/full_disk.h"
#include "support/read_file.h"

namespace mirovane::test {
namespace {

using PairingTest = SessionFixture;

TEST_F(PairingTest, AllowedPairingStoresThePhoneAndAnswersPaired) {
    auto conn = start();
    PhoneClient phone("Pixel of Ana");
    pair(conn, phone);

    auto devices = state->snapshot().devices;
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, "Pixel of Ana");
    EXPECT_EQ(devices[0].id, phone.device_id());
    EXPECT_EQ(state->find_device(devices[0].id)->pk, phone.public_key_text());
    // After pairing, the phone holds the helper's public key, which must match the identity's.
    EXPECT_EQ(phone.helper_public_key(), context()->identity.public_key);
    EXPECT_EQ(prompt->shown(), 1);
    EXPECT_EQ(prompt->notified(), std::vector<std::string>{"Pixel of Ana"});
    EXPECT_TRUE(state->snapshot().pending.empty());
    EXPECT_FALSE(*conn.ended);  // pairing does not greet; the session waits for "hello"

    // The same connection greets next.
    auto greeting = greet(conn, phone);
    ASSERT_EQ(greeting.size(), 3u);
    EXPECT_EQ(greeting[1], R"({"name":"desk","os":"linux","proto":2,"t":"welcome","version":"1.0.0"})");
    // No media snapshot was sent, so every field of now is null.
    EXPECT_EQ(greeting[2],
              R"({"app":null,"artist":null,"muted":null,"playing":null,"t":"now","title":null,"volume":null})");
}

TEST_F(PairingTest, PairedInfoIsTheDeviceAndTheHelperKey) {
    auto conn = start();
    PhoneClient phone("Pixel");
    allow_next(true);
    send_pake1_then_pake3(conn, phone);
    settle();
    auto replies = conn.take();
    // The replies are waiting and then the paired box; paired() opens the box to get the helper's
    // name, its os and a 16-character id.
    ASSERT_EQ(replies.size(), 2u);
    auto info = phone.paired(replies[1]).value();
    EXPECT_EQ(info.name, "desk");
    EXPECT_EQ(info.os, "linux");
    EXPECT_EQ(info.id.size(), 16u);
    EXPECT_EQ(nlohmann::json::parse(replies[1]).size(), 2u);  // {"box", "t"} only
}

TEST_F(PairingTest, LongNamesAreShownAndStoredCutTo60Characters) {
    std::string name;
    // Each "é" is two UTF-8 bytes, so 70 of them are 140 bytes; the cut keeps 60 whole characters,
    // 120 bytes, for both the prompt and the stored name.
    for (int i = 0; i < 70; ++i) name += "\xC3\xA9";  // 70 characters, 140 bytes
    auto conn = start();
    PhoneClient phone(name);
    pair(conn, phone);
    std::string cut;
    for (int i = 0; i < 60; ++i) cut += "\xC3\xA9";
    EXPECT_EQ(prompt->notified(), std::vector<std::string>{cut});
    EXPECT_EQ(state->find_device(phone.device_id())->name, cut);
}

TEST_F(PairingTest, RefusalsEndTheRequestWithDenied) {
    struct Case {
        const char* name;
        std::optional<bool> answer;  // nothing: the user never answers
    };
    for (const Case& c : {Case{"deny", false}, Case{"no answer in time", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        // The timeout is set before start() in every case; with no notify handler nothing answers,
        // so the 20 ms deadline denies.
        timings.pair_answer_timeout = std::chrono::milliseconds(20);
        if (c.answer)
            allow_next(*c.answer);
        else
            prompt->set_on_notify(nullptr);
        auto conn = start();
        PhoneClient phone("Pixel");
        send_pake1_then_pake3(conn, phone);
        run_until_done();
        EXPECT_EQ(conn.take(), (std::vector<std::string>{
                                   R"({"t":"waiting"})",
                                   error_text("denied", "The computer didn't allow this phone.")}));
        EXPECT_TRUE(*conn.ended);
        EXPECT_TRUE(state->snapshot().devices.empty());
        EXPECT_TRUE(state->snapshot().pending.empty());
    }
}

TEST_F(PairingTest, AnswerAtTheDeadlineGivesThePageAndThePhoneOneOutcome) {
    // What the page is told (whether a waiting session took the answer) and what the phone
    // is told must agree wherever the Allow lands around the deadline. The answer's timer
    // is armed right after the session armed its deadline; in the "same turn" cases the
    // loop is held until both have passed, so both complete in one turn.
    const std::chrono::milliseconds timeout(30);
    timings.pair_answer_timeout = timeout;
    struct Case {
        const char* name;
        std::chrono::milliseconds answer_after;
        bool same_turn;
        bool paired;
    };
    const Case cases[] = {
        {"well before the deadline", timeout / 3, false, true},
        {"in the turn of the deadline, just after it", timeout, true, true},
        {"in the turn of the deadline, just before it", timeout - std::chrono::milliseconds(1), true, true},
        {"in the turn of the deadline, again", timeout, true, true},
        {"after the session gave up", 3 * timeout, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string id;
        // The handler records the request's id so the timer below can answer it.
        prompt->set_on_notify([&](const std::string&) { id = state->snapshot().pending.back().id; });
        auto conn = start();
        PhoneClient phone("Pixel");
        send_pake1_then_pake3(conn, phone);
        settle();  // the session now waits for the answer, its deadline armed
        std::optional<bool> page;
        // This timer is armed only after the settle that armed the session's deadline.
        boost::asio::steady_timer answer_at(io, c.answer_after);
        answer_at.async_wait([&](boost::system::error_code) { page = state->answer_pending(id, true); });
        // Sleeping twice the timeout holds the loop, so both timers are already due when it runs
        // again.
        if (c.same_turn) std::this_thread::sleep_for(2 * timeout);
        std::vector<std::string> replies;
        // Runs until both replies and the page's result are in.
        ASSERT_TRUE(run_until([&] {
            for (auto& r : conn.take()) replies.push_back(std::move(r));
            return replies.size() == 2 && page.has_value();
        }));
        const bool phone_paired = phone.paired(replies[1]).ok();
        // What answer_pending told the page must match what the phone was told.
        EXPECT_EQ(*page, phone_paired) << replies[1];
        EXPECT_EQ(phone_paired, c.paired) << replies[1];
        EXPECT_EQ(state->snapshot().devices.size(), phone_paired ? 1u : 0u);
        if (!phone_paired) {
            EXPECT_EQ(replies[1], error_text("denied", "The computer didn't allow this phone."));
        }
        EXPECT_TRUE(state->snapshot().pending.empty());
        if (phone_paired) {
            // Forgetting the phone lets the next case's device count start from zero.
            ASSERT_TRUE(state->forget_device(phone.device_id()).ok());
        }
    }
}

TEST_F(PairingTest, PairingThatCannotBeSavedIsDeniedAndALaterOneWorks) {
    PhoneClient first("Tablet");
    {
        // earlier goes out of scope after pairing, so only the stored record of first remains.
        auto earlier = start();
        pair(earlier, first);
    }
    // The file, the list and the code are recorded so the failed save can be shown to change none
    // of them.
    const std::string file_before = read_file(state->devices_path());
    const auto devices_before = state->snapshot().devices;
    const std::string code_before = state->current_code();
    ASSERT_EQ(devices_before.size(), 1u);

    auto conn = start();
    PhoneClient phone("Pixel");
    allow_next(true);
    {
        // The disk is full only for the pairing itself.
        test::FullDisk full;
        send_pake1_then_pake3(conn, phone);
        settle();
    }
    EXPECT_EQ(conn.take(), (std::vector<std::string>{R"({"t":"waiting"})",
                                                     error_text("denied", "The computer didn't allow this phone.")}));
    EXPECT_TRUE(*conn.ended);
    // Nothing changed: the list, the file and the code the page shows.
    EXPECT_EQ(state->snapshot().devices.size(), devices_before.size());
    EXPECT_EQ(state->snapshot().devices[0].id, devices_before[0].id);
    EXPECT_EQ(read_file(state->devices_path()), file_before);
    EXPECT_EQ(state->current_code(), code_before);
    // The failure is logged once, carrying the save error.
    EXPECT_EQ(logged, std::vector<std::string>{"pairing refused: Couldn't save the paired phones: No space left on device"});

    // With room again the same phone pairs, and the earlier one still greets.
    auto again = start();
    // The same phone pairs on a new session once there is room, and both records are saved.
    pair(again, phone);
    ASSERT_EQ(state->snapshot().devices.size(), 2u);
    EXPECT_EQ(load_devices(state->devices_path()).size(), 2u);
    auto greeting = start();
    // The first phone's ack still opens, so its saved record survived the failed save.
    greeting.send(first.hello());
    run_until_done();
    const auto replies = greeting.take();
    ASSERT_FALSE(replies.empty());
    EXPECT_TRUE(first.hello_ack(replies[0]).ok()) << replies[0];
}

TEST_F(PairingTest, WithdrawnRequestIsADenyWithoutWaitingOutTheTime) {
    // The answer channel closes without an answer (the request is removed): the phone is
    // told at once, not after the answer timeout (10 s here, and no timer runs in settle()).
    prompt->set_on_notify([this](const std::string&) { state->remove_pending(state->snapshot().pending.at(0).id); });
    auto conn = start();
    PhoneClient phone("Pixel");
    send_pake1_then_pake3(conn, phone);
    settle();
    EXPECT_EQ(conn.take(), (std::vector<std::string>{R"({"t":"waiting"})",
                                                     error_text("denied", "The computer didn't allow this phone.")}));
    EXPECT_TRUE(*conn.ended);
    EXPECT_TRUE(state->snapshot().devices.empty());
}

TEST_F(PairingTest, WaitingThatCannotBeQueuedWithdrawsTheRequest) {
    auto conn = start();
    PhoneClient phone("Pixel");
    conn.send(phone.pake1(state->current_code()));
    settle();
    auto pake3 = phone.pake3(conn.take().at(0)).value();
    { PipeReceiver gone = std::move(conn.from_helper); }  // the transport stops taking messages
    conn.send(pake3);
    settle();
    // The prompt had already been shown, yet the request is withdrawn and nothing is stored.
    EXPECT_TRUE(*conn.ended);
    EXPECT_EQ(prompt->shown(), 1);
    EXPECT_TRUE(state->snapshot().pending.empty());
    EXPECT_TRUE(state->snapshot().devices.empty());
}

TEST_F(PairingTest, MacFaultsGetBadCode) {
    // Each mac fails before the prompt: not base64, one byte short of 32, and empty.
    const struct { const char* name; std::string mac; } cases[] = {
        {"not base64", "not base64!"},
        {"31 bytes", b64_encode(std::string(31, 'a'))},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto conn = start();
        PhoneClient phone("Pixel");
        conn.send(phone.pake1(state->current_code()));
        settle();
        auto pake3 = nlohmann::json::parse(phone.pake3(conn.take().at(0)).value());
        pake3["mac"] = c.mac;
        conn.send(pake3.dump());
        run_until_done();
        EXPECT_EQ(conn.take(), std::vector<std::string>{
                                   error_text("bad_code", "That code doesn't match. Check the code in the helper.")});
        EXPECT_TRUE(*conn.ended);
        EXPECT_EQ(prompt->shown(), 0);
    }
}

TEST_F(PairingTest, WrongCodeGetsBadCode) {
    auto conn = start();
    PhoneClient phone("Pixel");
    auto code = state->current_code();
    // Picks a code that cannot equal the current one.
    conn.send(phone.pake1(code == "000000" ? "111111" : "000000"));
    settle();
    // With verify_helper off, the phone still sends a pake3 built from the wrong code.
    conn.send(phone.pake3(conn.take().at(0), /*verify_helper=*/false).value());
    run_until_done();
    EXPECT_EQ(conn.take(), std::vector<std::string>{
                               error_text("bad_code", "That code doesn't match. Check the code in the helper.")});
    EXPECT_TRUE(*conn.ended);
    EXPECT_TRUE(state->snapshot().pending.empty());
    EXPECT_EQ(prompt->shown(), 0);
}

TEST_F(PairingTest, BrokenPairingMessagesEndSilently) {
    PhoneClient good("Pixel");
    auto valid_pake1 = good.pake1("ABC123");
    struct Case {
        const char* name;
        std::vector<std::string> texts;  // the last one must end the session without a reply
    };
    const std::string zero_t(43, 'A');
    // Each case is a message the session cannot use: a T that is not base64, one that decodes to
    // 31 bytes, 32 bytes the case name marks as not an element, a pake3 with no pake1 before it,
    // and an x envelope before any greeting.
    Case cases[] = {
        {"T not base64", {R"({"T":"not base64","t":"pake1"})"}},
        {"T of 31 bytes", {R"({"T":")" + b64_encode(std::string(31, 'a')) + R"(","t":"pake1"})"}},
        {"T not an element", {R"({"T":")" + b64_encode(std::string(31, '\0') + "\x80") + R"(","t":"pake1"})"}},
        {"pake3 without pake1", {R"({"box":"","mac":"","t":"pake3"})"}},
        {"x before a greeting", {R"({"c":"AAAA","t":"x"})"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto conn = start();
        for (auto& t : c.texts) conn.send(t);
        run_until_done();
        EXPECT_TRUE(conn.take().empty());
        EXPECT_TRUE(*conn.ended);
    }
}

TEST_F(PairingTest, GoodMacWithBadBoxEndsSilently) {
    // A valid pake1, then a pake3 whose mac is right but whose box is garbage.
    auto conn = start();
    PhoneClient phone("Pixel");
    conn.send(phone.pake1(state->current_code()));
    settle();
    auto pake3 = nlohmann::json::parse(phone.pake3(conn.take().at(0)).value());
    // The phone's mac is left as computed; only the box is replaced, with 40 bytes of 'x'.
    pake3["box"] = b64_encode(std::string(40, 'x'));
    conn.send(pake3.dump());
    run_until_done();
    EXPECT_TRUE(conn.take().empty());
    EXPECT_TRUE(*conn.ended);
    // No request is queued for the prompt, so the pending list stays empty.
    EXPECT_TRUE(state->snapshot().pending.empty());
}

TEST_F(PairingTest, Pake1FollowedByANulByteEndsSilentlyWithoutAnAttempt) {
    PhoneClient phone("Pixel");
    auto conn = start();
    // The NUL byte and trailing text make the whole message unusable, so nothing is answered.
    conn.send(phone.pake1(state->current_code()) + std::string(1, '\0') + "anything at all");
    run_until_done();
    EXPECT_TRUE(conn.take().empty());  // no pake2
    EXPECT_TRUE(*conn.ended);
    // attempts stays 0, so a message rejected this way costs no try on the code.
    EXPECT_EQ(state->with_locked([](StateFields& f) { return f.attempts; }), 0u);
}

TEST_F(PairingTest, AttemptsCountOnlyForDecodableElements) {
    auto code = state->current_code();
    // T values that are not base64 of 32 bytes count no attempt.
    for (int i = 0; i < 6; ++i) {
        auto conn = start();
        conn.send(R"({"T":"@@@","t":"pake1"})");
        run_until_done();
    }
    EXPECT_EQ(state->current_code(), code);
    // Five good pake1 on one code: the fifth still runs with it, then it is replaced.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        auto conn = start();
        PhoneClient phone("Pixel");
        conn.send(phone.pake1(code));
        settle();
        // pake3 succeeding shows the reply to pake1 was made with code, so the code was still
        // current for that attempt.
        EXPECT_TRUE(phone.pake3(conn.take().at(0)).ok());  // the helper used `code`
        // Closing to_helper ends each session before the next attempt starts.
        conn.to_helper.close();
        run_until_done();
    }
    // After the fifth attempt the code has been replaced.
    EXPECT_NE(state->current_code(), code);
}

}  // namespace
}  // namespace mirovane::test
