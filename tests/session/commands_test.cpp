/*
 * Drives a session through the fixture with sealed commands from a paired phone and checks what
 * they cause: entries in the input queue, calls on the volume and app backends, watcher pokes,
 * replies, and whether the session ends. Each test first greets a stored phone with greeted(),
 * which also takes the greeting's own poke. It then sends commands with exchange(), which seals
 * them, lets the session settle once and opens every reply with the phone's current keys. Checks
 * that depend on time set the fixture's now value by hand between commands.
 */
#include "session_fixture.h"

#include "core/base64.h"
#include "support/full_disk.h"

namespace mirovane::test {
namespace {

class CommandsTest : public SessionFixture {
protected:
    // A stored phone greeted over `via`, its greeting replies already taken.
    Conn greeted(PhoneClient& phone, std::string_view via = "wifi") {
        // The phone is stored first, so its hello gets the three greeting replies rather than a
        // refusal.
        store_paired(phone);
        auto conn = start(via);
        EXPECT_EQ(greet(conn, phone).size(), 3u);
        // Taking the greeting's poke here means a later kicked() reports only what the commands
        // caused, which is why several tests can expect it false.
        kicked();  // the greeting's own poke
        return conn;
    }

    // Sends sealed commands and returns the opened replies.
    std::vector<std::string> exchange(Conn& conn, PhoneClient& phone, std::vector<std::string> commands) {
        // All commands are sent before a single settle, so their replies are taken together as one
        // batch.
        for (auto& c : commands) conn.send(phone.seal(c));
        settle();
        std::vector<std::string> out;
        for (auto& r : conn.take()) {
            auto opened = phone.open(r);
            // A reply that does not open is kept with an "unsealed:" prefix, so a plaintext error
            // shows up in the failed comparison instead of value() being called on a failed
            // result.
            out.push_back(opened.ok() ? opened.value() : "unsealed:" + r);
        }
        return out;
    }
};

TEST_F(CommandsTest, InputCommandsReachTheQueueInOrder) {
    PhoneClient phone("Pixel");
    auto conn = greeted(phone);
    // Only the ping produces a reply; each other command either adds input or is dropped, and the
    // bogus one leaves no trace.
    auto replies = exchange(conn, phone,
                            {R"({"t":"move","dx":3,"dy":-4.5})",
                             R"({"t":"scroll","dx":0,"dy":2})",
                             R"({"t":"bogus"})",  // ignored, the session goes on
                             R"({"t":"click","b":"right"})",
                             R"({"t":"move","dx":0.2,"dy":0})",  // translates to nothing
                             R"({"t":"button","b":"left","down":true})",
                             R"({"mods":["ctrl","shift"],"t":"key","k":"T"})",
                             R"({"t":"text","s":"héllo"})",
                             R"(["action","copy"])",
                             R"({"t":"ping"})"});
    EXPECT_EQ(replies, std::vector<std::string>{R"({"t":"pong"})"});
    // Traced from the commands: dy -4.5 arrives as -5 and dx 3 stays 3; the 0.2 move has no entry;
    // "T" with ctrl and shift becomes lowercase 't' inside a Combo; the copy action becomes ctrl
    // plus 'c'.
    EXPECT_EQ(inputs(), (std::vector<InputCommand>{
                            input::Move{3, -5},
                            input::Scroll{0, 2},
                            input::Click{MouseButton::Right},
                            input::Button{true, MouseButton::Left},
                            input::Combo{{InputKey::Control, InputKey::Shift}, InputKey::unicode(U't')},
                            input::Text{"héllo"},
                            input::Combo{{InputKey::Control}, InputKey::unicode(U'c')},
                        }));
    // None of these commands pokes the watcher, and the invalid one does not end the session.
    EXPECT_FALSE(kicked());
    EXPECT_FALSE(*conn.ended);
}

TEST_F(CommandsTest, MovesGlideOverBluetooth) {
    PhoneClient phone("Pixel");
    auto conn = greeted(phone, "bluetooth");
    // Over bluetooth the same move becomes a Glide carrying the deltas 3 and 4, while the scroll
    // is queued unchanged.
    exchange(conn, phone, {R"({"t":"move","dx":3,"dy":4})", R"({"t":"scroll","dx":0,"dy":1})"});
    EXPECT_EQ(inputs(), (std::vector<InputCommand>{input::Glide{25, 3, 4}, input::Scroll{0, 1}}));
}

TEST_F(CommandsTest, MediaKeysPokeTheWatcherAndStillReachTheWorker) {
    PhoneClient phone("Pixel");
    auto conn = greeted(phone);
    // seekfwd is queued as the right arrow key and causes no poke; only playpause, queued as a
    // media key, pokes the watcher.
    exchange(conn, phone, {R"({"t":"key","k":"seekfwd"})"});
    EXPECT_FALSE(kicked());
    exchange(conn, phone, {R"({"t":"key","k":"playpause"})"});
    EXPECT_TRUE(kicked());
    EXPECT_EQ(inputs(), (std::vector<InputCommand>{input::Key{InputKey::RightArrow}, input::Key{InputKey::MediaPlayPause}}));
}

TEST_F(CommandsTest, VolumeChangesRunInOrderAndPokeTheWatcher) {
    PhoneClient phone("Pixel");
    auto conn = greeted(phone);
    // Volume commands get no reply and add no input; 150 reaches the backend as sent, and the
    // three values arrive in send order.
    auto replies = exchange(conn, phone, {R"({"t":"volume","v":10})", R"({"t":"volume","v":150})", R"({"t":"volume","v":0})"});
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(volume->calls(), (std::vector<std::uint8_t>{10, 150, 0}));  // capping is the backend's job
    EXPECT_TRUE(kicked());
    EXPECT_TRUE(inputs().empty());
}

TEST_F(CommandsTest, AppsList) {
    PhoneClient phone("Pixel");
    auto conn = greeted(phone);
    // Each app has an id, a name and a desktop file; the reply carries only id and name, with the
    // quotes in the second name escaped.
    apps->set_apps({{"DehMwOyaaCTb", "Calculator", "calc.desktop"}, {"gppfkEms_EcZ", "Sub \"Tool\"", "sub-tool.desktop"}});
    EXPECT_EQ(exchange(conn, phone, {R"({"t":"apps"})"}),
              std::vector<std::string>{
                  R"({"enabled":true,"list":[{"id":"DehMwOyaaCTb","n":"Calculator"},{"id":"gppfkEms_EcZ","n":"Sub \"Tool\""}],"t":"apps"})"});

    // A listing job that fails still gets an answer, with enabled true and an empty list.
    apps->set_fail_jobs(true);
    EXPECT_EQ(exchange(conn, phone, {R"({"t":"apps"})"}),
              std::vector<std::string>{R"({"enabled":true,"list":[],"t":"apps"})"});

    apps->set_fail_jobs(false);
    state->set_apps_enabled(false);
    // With apps off the reply says enabled false, and the unchanged listing count shows the
    // backend was not asked.
    int calls = apps->list_calls();
    EXPECT_EQ(exchange(conn, phone, {R"({"t":"apps"})"}),
              std::vector<std::string>{R"({"enabled":false,"list":[],"t":"apps"})"});
    EXPECT_EQ(apps->list_calls(), calls);
}

// Busy at 700 ms but accepted at 900 ms puts the interval between those two offsets, and the busy
// and disabled refusals leave the clock where the first open set it. The unknown launch at 1800 ms
// still restarts it, so the open 200 ms later is busy, while the bad url at 2700 ms, 900 ms after
// that restart, gets past the interval.
TEST_F(CommandsTest, OpenAndUrlShareOneIntervalClock) {
    PhoneClient phone("Pixel");
    auto conn = greeted(phone);
    apps->set_apps({{"calc", "Calculator", "calc.desktop"}});
    using std::chrono::milliseconds;
    const auto t0 = now;
    struct Step {
        const char* name;
        milliseconds at;
        std::string command;
        std::string reply;
        bool apps_on = true;
    };
    const std::string ok = R"({"ok":true,"t":"opened","why":null})";
    auto why = [](const char* reason) { return std::string(R"({"ok":false,"t":"opened","why":")") + reason + R"("})"; };
    const Step steps[] = {
        {"first open", milliseconds(0), R"({"t":"open","id":"calc"})", ok},
        {"open 500 ms later is busy", milliseconds(500), R"({"t":"open","id":"calc"})", why("busy")},
        {"url within the interval is busy too", milliseconds(700), R"({"t":"url","u":"https://example.com/"})", why("busy")},
        {"disabled does not touch the clock", milliseconds(850), R"({"t":"open","id":"calc"})", why("disabled"), false},
        {"900 ms after the first: refusals did not restart it", milliseconds(900), R"({"t":"url","u":"https://example.com/"})", ok},
        {"unknown app still restarts it", milliseconds(1800), R"({"t":"open","id":"nope"})", why("unknown")},
        {"busy after a failed launch", milliseconds(2000), R"({"t":"open","id":"calc"})", why("busy")},
        {"bad url", milliseconds(2700), R"({"t":"url","u":"http://example.com/"})", why("bad_url")},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // now is set from t0 on every step, so each offset is measured from the first open.
        now = t0 + step.at;
        state->set_apps_enabled(step.apps_on);
        EXPECT_EQ(exchange(conn, phone, {step.command}), std::vector<std::string>{step.reply});
    }
    // Only requests that got past the interval reach the backend: the busy and disabled ones are
    // missing, while the unknown app and the http url were handed over even though their replies
    // are refusals.
    EXPECT_EQ(apps->opened(), (std::vector<std::string>{"app:calc", "url:https://example.com/", "app:nope",
                                                        "url:http://example.com/"}));
}

TEST_F(CommandsTest, LaunchFailures) {
    PhoneClient phone("Pixel");
    auto conn = greeted(phone);
    apps->set_apps({{"calc", "Calculator", "calc.desktop"}});
    // An error result from the launch comes back as why "failed".
    apps->set_launch_result(err("failed"));
    EXPECT_EQ(exchange(conn, phone, {R"({"t":"open","id":"calc"})"}),
              std::vector<std::string>{R"({"ok":false,"t":"opened","why":"failed"})"});
    // Moving one second ahead gets past the shared interval, so the second request is not answered
    // busy.
    now += std::chrono::seconds(1);
    apps->set_fail_jobs(true);  // the job itself fails
    EXPECT_EQ(exchange(conn, phone, {R"({"t":"url","u":"https://example.com/"})"}),
              std::vector<std::string>{R"({"ok":false,"t":"opened","why":"failed"})"});
}

// Each case greets a fresh phone over its own transport. Over bluetooth or with apps off no icon
// reply is sent at all, yet the session stays open; a failed job or an unknown id answers with png
// null.
TEST_F(CommandsTest, IconsOnlyOverWifiWithAppsOn) {
    // The icon is set once and stays for every case below.
    apps->set_icon("calc", "iVBORw0KGgo=");
    struct Case {
        const char* name;
        std::string_view via;
        bool apps_on;
        bool fail;
        std::vector<std::string> replies;
    };
    const Case cases[] = {
        {"wifi", "wifi", true, false,
         {R"({"id":"calc","png":"iVBORw0KGgo=","t":"icon"})", R"({"id":"none","png":null,"t":"icon"})"}},
        {"job fails", "wifi", true, true,
         {R"({"id":"calc","png":null,"t":"icon"})", R"({"id":"none","png":null,"t":"icon"})"}},
        {"bluetooth", "bluetooth", true, false, {}},
        {"apps off", "wifi", false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PhoneClient phone("Pixel");
        auto conn = greeted(phone, c.via);
        state->set_apps_enabled(c.apps_on);
        apps->set_fail_jobs(c.fail);
        EXPECT_EQ(exchange(conn, phone, {R"({"t":"icon","id":"calc"})", R"({"t":"icon","id":"none"})"}), c.replies);
        EXPECT_FALSE(*conn.ended);
    }
}

TEST_F(CommandsTest, ForgetEndsThisSessionAndRemovesThePhoneElsewhere) {
    // Both clients share fixed_key(3), so they stand for one stored phone on two transports; b
    // greets with a's device id and never calls store_paired.
    PhoneClient phone("Pixel", fixed_key(3));
    auto a = greeted(phone, "wifi");
    PhoneClient same("Pixel", fixed_key(3));
    same.set_pairing(phone.device_id(), context()->identity.public_key);
    auto b = start("bluetooth");
    ASSERT_EQ(greet(b, same).size(), 3u);

    // The forget gets no reply on its own session; that session ends and the phone leaves the
    // paired list.
    a.send(phone.seal(R"({"t":"forget"})"));
    settle();
    EXPECT_TRUE(a.take().empty());
    EXPECT_TRUE(*a.ended);
    EXPECT_FALSE(state->is_paired(phone.device_id()));

    // The other session gets exactly one sealed removed notice before it ends too.
    auto notice = b.take();
    ASSERT_EQ(notice.size(), 1u);
    EXPECT_EQ(same.open(notice[0]).value(), R"({"t":"removed"})");
    EXPECT_TRUE(*b.ended);

    // A later greeting of the forgotten phone is refused.
    auto c = start();
    // The hello and the refusal are both plaintext, so take() is compared without opening
    // anything.
    c.send(phone.hello());
    run_until_done();
    EXPECT_EQ(c.take(), std::vector<std::string>{error_text(
                            "unpaired", "This phone isn't paired with this computer anymore. Pair it again.")});
}

TEST_F(CommandsTest, AForgetThatCannotBeSavedKeepsThePhonePairedButNotConnected) {
    PhoneClient phone("Pixel");
    auto conn = greeted(phone);
    // The ping's reply is what marks the device connected, which the next line checks before the
    // forget.
    ASSERT_EQ(exchange(conn, phone, {R"({"t":"ping"})"}).size(), 1u);  // shows it connected
    ASSERT_TRUE(state->snapshot().devices.at(0).connected);
    {
        // The disk is full only inside this block: the forget cannot be saved, so the session
        // still ends and the device shows as disconnected, but it stays paired.
        test::FullDisk full;
        conn.send(phone.seal(R"({"t":"forget"})"));
        settle();
    }
    EXPECT_TRUE(*conn.ended);
    EXPECT_TRUE(state->is_paired(phone.device_id()));
    EXPECT_FALSE(state->snapshot().devices.at(0).connected);
}

TEST_F(CommandsTest, RemovingAnotherPhoneLeavesTheSessionAlone) {
    PhoneClient phone("Pixel");
    auto conn = greeted(phone);
    // The other device is added and forgotten through the state alone; this session gets no notice
    // and keeps answering ping.
    auto other = state->add_device("Other", b64_encode(std::string(32, 'o'))).value();
    ASSERT_TRUE(state->forget_device(other.id).ok());
    settle();
    EXPECT_TRUE(conn.take().empty());
    EXPECT_EQ(exchange(conn, phone, {R"({"t":"ping"})"}), std::vector<std::string>{R"({"t":"pong"})"});
}

TEST_F(CommandsTest, CommandAfterASilentRemovalIsRefused) {
    PhoneClient phone("Pixel");
    auto conn = greeted(phone);
    // The device leaves the list before the session has noticed it.
    state->with_locked([](StateFields& f) { f.devices.clear(); });
    conn.send(phone.seal(R"({"t":"ping"})"));
    run_until_done();
    // The refusal is a plaintext unpaired error whose text differs from the one used for an
    // unknown phone at hello.
    EXPECT_EQ(conn.take(), std::vector<std::string>{error_text("unpaired", "This phone was removed from the computer.")});
    EXPECT_TRUE(*conn.ended);
}

TEST_F(CommandsTest, EnvelopesThatDoNotOpenEndTheSessionSilently) {
    struct Case {
        const char* name;
        std::function<std::vector<std::string>(PhoneClient&)> texts;
    };
    // replayed sends one sealed ping twice; skipped counter seals a ping and drops it, so the one
    // sent carries the next counter; c not base64 and c too short are hand-written envelopes.
    const Case cases[] = {
        {"replayed", [](PhoneClient& p) { auto x = p.seal(R"({"t":"ping"})"); return std::vector{x, x}; }},
        {"skipped counter", [](PhoneClient& p) { p.seal(R"({"t":"ping"})"); return std::vector{p.seal(R"({"t":"ping"})")}; }},
        {"c not base64", [](PhoneClient&) { return std::vector<std::string>{R"({"c":"%%%%","t":"x"})"}; }},
        {"c too short", [](PhoneClient&) { return std::vector<std::string>{R"({"c":"AAAA","t":"x"})"}; }},
        {"damaged", [](PhoneClient& p) {
             auto x = p.seal(R"({"t":"ping"})");
             // The character is always replaced with a different letter, whichever one was there.
             x[8] = x[8] == 'A' ? 'B' : 'A';
             return std::vector{x};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PhoneClient phone("Pixel");
        auto conn = greeted(phone);
        auto texts = c.texts(phone);
        for (auto& t : texts) conn.send(t);
        run_until_done();
        auto replies = conn.take();
        // Only a first, good copy of a replayed ping is answered.
        EXPECT_EQ(replies.size(), std::string_view(c.name) == "replayed" ? 1u : 0u);
        EXPECT_TRUE(*conn.ended);
    }
}

}  // namespace
}  // namespace mirovane::test
