/*
 * Checks how a session answers a hello: the three greeting replies, refusals sent as plaintext
 * errors before the session ends, new keys on a later hello, and when the device counts as
 * connected. Liveness is read through connected() and the stored last_seen, and it changes only
 * once an envelope sealed with the current keys opens, so knowing a device id is not enough.
 */
#include "session_fixture.h"

#include <nlohmann/json.hpp>

#include "core/base64.h"

namespace mirovane::test {
namespace {

using GreetingTest = SessionFixture;

// Shared by the unknown id, the bad e values and the stored key that does not decode.
const char* const kUnknownPhone = "This phone isn't paired with this computer anymore. Pair it again.";

TEST_F(GreetingTest, HelloGetsAckWelcomeAndNow) {
    PhoneClient phone("Pixel");
    store_paired(phone);
    // The snapshot is sent before start, so the now reply carries it, with the quotes in the title
    // escaped.
    media_tx->send(MediaSnapshot{.title = "Song \"1\"", .artist = "Band", .app = "player", .playing = true,
                                 .volume = 37, .muted = false});
    auto conn = start();
    auto greeting = greet(conn, phone);
    ASSERT_EQ(greeting.size(), 3u);
    // Only the ack's field count and its type are checked.
    auto ack = nlohmann::json::parse(greeting[0]);
    EXPECT_EQ(ack.size(), 2u);
    EXPECT_EQ(ack["t"], "hello_ack");
    EXPECT_EQ(greeting[1], R"({"name":"desk","os":"linux","proto":2,"t":"welcome","version":"1.0.0"})");
    EXPECT_EQ(greeting[2],
              R"({"app":"player","artist":"Band","muted":false,"playing":true,"t":"now","title":"Song \"1\"","volume":37})");
    // welcome and now carried the counters 0 and 1 (the client opens them in order).
    EXPECT_EQ(phone.keys()->recv_seq, 2u);
    // The greeting itself pokes the watcher.
    EXPECT_TRUE(kicked());
}

TEST_F(GreetingTest, HelloRefusals) {
    PhoneClient phone("Pixel");
    store_paired(phone);
    auto id = phone.device_id();
    // e is the base64 of 32 bytes, a well-formed value for the hand-written hellos below.
    auto e = b64_encode(std::string(32, 'e'));
    struct Case {
        const char* name;
        std::string hello;
        std::string reply;
    };
    const std::string update = error_text("update_app", "This version of Mirovane is too old for this computer. Update the app.");
    const std::string unpaired = error_text("unpaired", kUnknownPhone);
    // Versions 1 and 0 get update_app; an unknown id, an e that decodes to 31 bytes or an e
    // without its padding all get unpaired. 32 bytes encode to 44 base64 characters ending in one
    // "=", so substr(0, 43) drops only the padding.
    const Case cases[] = {
        {"version 1", phone.hello(1), update},
        {"version 0", phone.hello(0), update},
        {"unknown id", R"({"e":")" + e + R"(","id":"0123456789abcdef","t":"hello","v":2})", unpaired},
        {"e not base64 of 32 bytes", R"({"e":")" + b64_encode(std::string(31, 'e')) + R"(","id":")" + id +
                                         R"(","t":"hello","v":2})",
         unpaired},
        {"e without padding", R"({"e":")" + e.substr(0, 43) + R"(","id":")" + id + R"(","t":"hello","v":2})",
         unpaired},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts a new session, and each refusal ends it.
        auto conn = start();
        conn.send(c.hello);
        run_until_done();
        EXPECT_EQ(conn.take(), std::vector<std::string>{c.reply});
        EXPECT_TRUE(*conn.ended);
    }
}

TEST_F(GreetingTest, StoredKeyThatDoesNotDecodeIsUnpaired) {
    // The stored key is plain text that does not decode, so the hello is refused just as for an
    // unknown phone.
    auto device = state->add_device("Old", "not a key").value();
    PhoneClient phone("Old");
    phone.set_pairing(device.id, context()->identity.public_key);
    auto conn = start();
    conn.send(phone.hello());
    run_until_done();
    EXPECT_EQ(conn.take(), std::vector<std::string>{error_text("unpaired", kUnknownPhone)});
}

TEST_F(GreetingTest, HigherVersionsAreAccepted) {
    PhoneClient phone("Pixel");
    store_paired(phone);
    auto conn = start();
    // Version 7 is above 2 and is still greeted with three replies.
    conn.send(phone.hello(7));
    settle();
    EXPECT_EQ(conn.take().size(), 3u);
}

TEST_F(GreetingTest, SecondHelloRekeys) {
    PhoneClient phone("Pixel");
    store_paired(phone);
    auto conn = start();
    ASSERT_EQ(greet(conn, phone).size(), 3u);
    // The keys are copied before the second greeting so they can be compared after it.
    auto old_keys = *phone.keys();
    ASSERT_EQ(greet(conn, phone).size(), 3u);
    EXPECT_NE(phone.keys()->recv_key, old_keys.recv_key);
    // New keys with both counters back at 0: welcome was 0, now 1; the phone's first is 0.
    EXPECT_EQ(phone.keys()->recv_seq, 2u);
    // The ping is sealed with the new keys, and its reply opens with them.
    conn.send(phone.seal(R"({"t":"ping"})"));
    settle();
    auto replies = conn.take();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(phone.open(replies[0]).value(), R"({"t":"pong"})");
}

TEST_F(GreetingTest, EnvelopeUnderTheFirstKeysDoesNotOpenAfterRekey) {
    PhoneClient phone("Pixel");
    store_paired(phone);
    auto conn = start();
    ASSERT_EQ(greet(conn, phone).size(), 3u);
    // Sealed before the second greeting, so it uses the first keys and cannot open after it.
    auto stale = phone.seal(R"({"t":"ping"})");
    ASSERT_EQ(greet(conn, phone).size(), 3u);
    conn.send(stale);
    run_until_done();
    EXPECT_TRUE(conn.take().empty());
    EXPECT_TRUE(*conn.ended);
}

// Liveness needs proof of the device key, not just its id.
TEST_F(GreetingTest, KnowingOnlyTheDeviceIdNeverShowsAsConnected) {
    PhoneClient phone("Pixel");
    store_paired(phone);
    // last_seen is set to 5 so the test can show the impostor never updates it.
    state->with_locked([](StateFields& f) { f.devices[0].last_seen = 5; });
    PhoneClient impostor("Pixel");
    // The impostor has its own long-term key but the real phone's id and the helper's public key.
    impostor.set_pairing(phone.device_id(), context()->identity.public_key);

    auto conn = start();
    conn.send(impostor.hello());
    settle();
    auto replies = conn.take();
    ASSERT_EQ(replies.size(), 3u);  // the helper cannot tell yet
    ASSERT_TRUE(impostor.hello_ack(replies[0]).ok());  // keys from the wrong long-term secret
    EXPECT_FALSE(connected(phone.device_id()));
    // Its envelope does not open on the helper's side, so the session ends with no reply and
    // liveness stays off.
    conn.send(impostor.seal(R"({"t":"ping"})"));
    run_until_done();
    EXPECT_TRUE(conn.take().empty());
    EXPECT_TRUE(*conn.ended);
    EXPECT_FALSE(connected(phone.device_id()));
    EXPECT_EQ(state->find_device(phone.device_id())->last_seen, 5u);
}

TEST_F(GreetingTest, FirstOpenedEnvelopeMarksLiveAndTouches) {
    PhoneClient phone("Pixel");
    store_paired(phone);
    state->with_locked([](StateFields& f) { f.devices[0].last_seen = 5; });
    auto conn = start();
    ASSERT_EQ(greet(conn, phone).size(), 3u);
    EXPECT_FALSE(connected(phone.device_id()));
    EXPECT_EQ(state->find_device(phone.device_id())->last_seen, 5u);

    conn.send(phone.seal(R"({"t":"bogus"})"));  // opens, though the command is invalid
    settle();
    std::string via;
    // The envelope opened, so the device is connected via the session's transport.
    EXPECT_TRUE(connected(phone.device_id(), &via));
    EXPECT_EQ(via, "wifi");
    // The first opened envelope also moves last_seen past 5.
    EXPECT_GT(state->find_device(phone.device_id())->last_seen, 5u);

    // A second greeting is not live until it proves itself again.
    ASSERT_EQ(greet(conn, phone).size(), 3u);
    // The new greeting clears liveness until an envelope under its keys opens.
    EXPECT_FALSE(connected(phone.device_id()));
    conn.send(phone.seal(R"({"t":"ping"})"));
    settle();
    EXPECT_TRUE(connected(phone.device_id()));

    // Closing to_helper ends the session and removes its connected entry.
    conn.to_helper.close();
    run_until_done();
    EXPECT_TRUE(*conn.ended);
    EXPECT_FALSE(connected(phone.device_id()));
}

TEST_F(GreetingTest, EndingSessionLeavesTheLaterSessionsEntry) {
    // The same phone (one long-term key) on both transports.
    PhoneClient over_wifi("Pixel", fixed_key(9));
    store_paired(over_wifi);
    PhoneClient over_ble("Pixel", fixed_key(9));
    over_ble.set_pairing(over_wifi.device_id(), context()->identity.public_key);
    auto a = start("wifi");
    ASSERT_EQ(greet(a, over_wifi).size(), 3u);
    a.send(over_wifi.seal(R"({"t":"ping"})"));
    settle();
    auto b = start("bluetooth");
    // b greets after a, so via reports bluetooth.
    ASSERT_EQ(greet(b, over_ble).size(), 3u);
    b.send(over_ble.seal(R"({"t":"ping"})"));
    settle();
    std::string via;
    EXPECT_TRUE(connected(over_wifi.device_id(), &via));
    EXPECT_EQ(via, "bluetooth");

    // Ending a must leave the entry b now holds.
    a.to_helper.close();
    settle();
    EXPECT_TRUE(*a.ended);
    EXPECT_TRUE(connected(over_wifi.device_id(), &via));
    EXPECT_EQ(via, "bluetooth");

    b.to_helper.close();
    settle();
    EXPECT_TRUE(*b.ended);
    EXPECT_FALSE(connected(over_wifi.device_id()));
}

}  // namespace
}  // namespace mirovane::test
