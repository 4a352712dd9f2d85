// The real sound-server and media-player backends against a PulseAudio daemon with a null
// sink and a fake MPRIS player on a private bus, both started by the test.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "media/endpoint_volume.h"
#include "media/media_read.h"
#include "platform/audio_output.h"
#include "platform/linux/media_mpris.h"
#include "platform/linux/volume_pulse.h"
#include "platform/media_players.h"
#include "support/dbus_bus.h"
#include "support/dbus_client.h"
#include "support/fake_player.h"
#include "support/poll.h"
#include "support/pulse_server.h"
#include "support/silent_socket.h"

namespace mirovane {
namespace {

using test::DbusBus;
using test::FakePlayer;
using test::PulseServer;
using test::SilentSocket;
using namespace std::chrono_literals;

// Runs `call` on a thread of its own and waits at most `limit`: nothing when it did not
// return in time (it is left running, holding what it shares).
template <class F>
auto within(std::chrono::seconds limit, F call) -> std::optional<decltype(call())> {
    // The promise is shared with the thread, so a call that outlives the limit can still set its
    // value into a promise that nobody waits on; the thread is detached and never joined.
    auto done = std::make_shared<std::promise<decltype(call())>>();
    auto result = done->get_future();
    std::thread([done, call = std::move(call)]() mutable { done->set_value(call()); }).detach();
    // The future is read only when it is ready; on a timeout the function returns empty without
    // blocking on the thread.
    if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return result.get();
}

// Records a failure without stopping the test; callers assert on the returned pointer.
std::unique_ptr<PulseServer> start_pulse() {
    auto pulse = PulseServer::start();
    if (!pulse) ADD_FAILURE() << "no PulseAudio daemon";
    return pulse;
}

// Only the audio side is read, because the player source is null.
MediaSnapshot read_volume(AudioOutput& audio) { return read_media_snapshot(&audio, nullptr).snapshot; }

// The front left and right levels of the default sink as pactl shows them ("80%").
std::pair<std::string, std::string> channel_levels(const PulseServer& pulse) {
    const std::string text = pulse.pactl("get-sink-volume @DEFAULT_SINK@");
    auto level = [&](const char* channel) {
        std::smatch m;
        // Matches pactl output such as "front-left: 52429 /  80%" and captures "80%"; when nothing
        // matches, the whole output comes back, so a failed comparison shows it.
        const std::regex pattern(std::string(channel) + R"(: \d+ /\s*(\d+%))");
        return std::regex_search(text, m, pattern) ? m[1].str() : text;
    };
    return {level("front-left"), level("front-right")};
}

TEST(PulseAudioOutput, ReadsLevelAndMuteOfTheDefaultSink) {
    auto pulse = start_pulse();
    ASSERT_TRUE(pulse);
    auto audio = make_pulse_audio_output(pulse->server());
    pulse->pactl("set-sink-volume @DEFAULT_SINK@ 37%");
    // 37% set through pactl reads back as level 37 on the 0 to 100 scale.
    EXPECT_EQ(read_volume(*audio), (MediaSnapshot{.volume = 37, .muted = false}));
    pulse->pactl("set-sink-mute @DEFAULT_SINK@ 1");
    // Raised past 100 %, the level still reads as at most 100.
    pulse->pactl("set-sink-volume @DEFAULT_SINK@ 150%");
    EXPECT_EQ(read_volume(*audio), (MediaSnapshot{.volume = 100, .muted = true}));
}

TEST(PulseAudioOutput, AVolumeRequestUnmutesAndScalesKeepingTheBalance) {
    auto pulse = start_pulse();
    ASSERT_TRUE(pulse);
    auto audio = std::shared_ptr<AudioOutput>(make_pulse_audio_output(pulse->server()));
    EndpointVolume volume(audio);
    pulse->pactl("set-sink-mute @DEFAULT_SINK@ 1");
    // The channels at 40% and 20% keep their 2:1 ratio: a request for 80 puts the louder one at
    // 80% and the other at 40%.
    pulse->pactl("set-sink-volume @DEFAULT_SINK@ 40% 20%");
    volume.set_volume(80);
    // Setting a level also clears mute.
    EXPECT_EQ(pulse->pactl("get-sink-mute @DEFAULT_SINK@"), "Mute: no\n");
    const std::string level = pulse->pactl("get-sink-volume @DEFAULT_SINK@");
    // The raw values are fractions of PulseAudio's 65536 norm: 0.8 × 65536 rounds to 52429, and
    // 0.4 × 65536 rounds to 26214.
    EXPECT_NE(level.find("front-left: 52429 /  80%"), std::string::npos) << level;
    EXPECT_NE(level.find("front-right: 26214 /  40%"), std::string::npos) << level;

    // 150 fits the request's byte type and reads back as 100; 0 reads back as 0 and not muted.
    volume.set_volume(150);
    EXPECT_EQ(read_volume(*audio), (MediaSnapshot{.volume = 100, .muted = false}));
    volume.set_volume(0);
    EXPECT_EQ(read_volume(*audio), (MediaSnapshot{.volume = 0, .muted = false}));
}

// At level 0 every channel reads 0: the balance a later level gets is the last one seen.
TEST(PulseAudioOutput, TheBalanceSurvivesLevelZeroAndMute) {
    auto pulse = start_pulse();
    ASSERT_TRUE(pulse);
    // Each case sets both channels as given, runs its steps in order, then compares the
    // percentages pactl shows; in the first case, 150% 75% gives a 2:1 balance that survives level
    // 0, so 255 reads back as 100% and 50%.
    const struct {
        const char* name;
        const char* start;                  // both channels, as pactl takes them
        std::vector<std::string> steps;     // "set N": a volume request; anything else: pactl outside
        const char* left;
        const char* right;
    } cases[] = {
        {"requests through 0", "150% 75%", {"set 0", "set 255"}, "100%", "50%"},
        {"muted at 0", "40% 20%", {"set 0", "set-sink-mute @DEFAULT_SINK@ 1", "set 60"}, "60%", "30%"},
        {"0 set outside after a read", "40% 20%", {"read", "set-sink-volume @DEFAULT_SINK@ 0%", "set 80"}, "80%",
         "40%"},
        {"a new balance replaces the old", "40% 20%",
         {"set 0", "set-sink-volume @DEFAULT_SINK@ 10% 30%", "set 0", "set 90"}, "30%", "90%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh backend each time, as a fresh helper would have.
        auto audio = std::shared_ptr<AudioOutput>(make_pulse_audio_output(pulse->server()));
        EndpointVolume volume(audio);
        pulse->pactl(std::string("set-sink-volume @DEFAULT_SINK@ ") + c.start);
        for (const auto& step : c.steps) {
            if (step.starts_with("set ")) {
                // The number after "set" is cast to the request's byte type, which holds values up
                // to 255.
                volume.set_volume(static_cast<std::uint8_t>(std::stoi(step.substr(4))));
            } else if (step == "read") {
                (void)read_volume(*audio);
            } else {
                // Any other step goes to pactl and changes the sink outside the backend; in the
                // third case, the 0% set this way after a read still leaves the 2:1 balance for
                // the later 80.
                pulse->pactl(step);
            }
        }
        // In the last case, the outside 10% and 30% become the remembered balance, so 90 gives 30%
        // and 90%.
        EXPECT_EQ(channel_levels(*pulse), (std::pair<std::string, std::string>{c.left, c.right}));
    }
}

TEST(PulseAudioOutput, AnUnreachableServerFailsAtOnceWithTheReason) {
    // No server listens at this path, so the endpoint lookup fails with the socket error text.
    auto audio = make_pulse_audio_output("unix:/nonexistent/mirovane-test/native");
    auto endpoint = audio->default_endpoint();
    ASSERT_FALSE(endpoint.ok());
    EXPECT_EQ(endpoint.error(), "Connection refused");
    EndpointVolume(std::move(audio)).set_volume(50);  // dropped without a fuss
}

class MprisPlayersTest : public ::testing::Test {
protected:
    // Each test gets a private bus, and the players backend is created before any player appears
    // on it.
    void SetUp() override {
        bus_ = DbusBus::start();
        ASSERT_TRUE(bus_);
        players_ = make_mpris_players(bus_->address());
    }

    // Starts a fake player that owns org.mpris.MediaPlayer2.<suffix>, with the given status and
    // title and two artists, which a read joins as "Band, Guest".
    std::unique_ptr<FakePlayer> player(const std::string& suffix, const std::string& status, const std::string& title) {
        auto p = FakePlayer::start(bus_->address(), suffix);
        if (!p) {
            ADD_FAILURE() << "no fake player (python3-dbusmock)";
            return p;
        }
        EXPECT_TRUE(p->add("org.mpris.MediaPlayer2.Player",
                           "{'PlaybackStatus': <'" + status + "'>, 'Metadata': <{'xesam:title': <'" + title +
                               "'>, 'xesam:artist': <['Band', 'Guest']>}>}"));
        return p;
    }

    // Only the player side is read, because the audio output is null.
    MediaSnapshot read() { return read_media_snapshot(nullptr, players_.get()).snapshot; }

    std::unique_ptr<DbusBus> bus_;
    std::shared_ptr<MediaPlayers> players_;
};

TEST_F(MprisPlayersTest, ReadsThePlayersStateAndFollowsItsChanges) {
    // With no player at all, current() succeeds and gives an empty value, not an error.
    EXPECT_EQ(players_->current().value(), std::nullopt);  // no player yet
    auto p = player("fakeplayer.instance42", "Playing", "Song Ä");
    ASSERT_TRUE(p);
    // Without a desktop entry the bus name names the app, without its instance part.
    EXPECT_EQ(read(), (MediaSnapshot{"Song Ä", "Band, Guest", "fakeplayer", true, std::nullopt, std::nullopt}));
    // Once a desktop entry is set, the app name becomes its last dot-separated part, "FakePlayer".
    ASSERT_TRUE(p->add("org.mpris.MediaPlayer2", "{'DesktopEntry': <'org.example.FakePlayer'>}"));
    ASSERT_TRUE(p->set("PlaybackStatus", "'Paused'"));
    EXPECT_EQ(read(), (MediaSnapshot{"Song Ä", "Band, Guest", "FakePlayer", false, std::nullopt, std::nullopt}));
    ASSERT_TRUE(p->set("Metadata", "{'xesam:title': <'Next'>}"));
    // Replacing the metadata without artists leaves the artist empty in the snapshot.
    EXPECT_EQ(read(), (MediaSnapshot{.title = "Next", .app = "FakePlayer", .playing = false}));
}

TEST_F(MprisPlayersTest, APlayingPlayerComesBeforePausedAndStoppedOnes) {
    auto stopped = player("a_stopped", "Stopped", "Old");
    auto paused = player("b_paused", "Paused", "Later");
    ASSERT_TRUE(stopped && paused);
    // Paused beats stopped, even though the stopped player's name sorts first.
    EXPECT_EQ(read().title, "Later");
    auto playing = player("c_playing", "Playing", "Now");
    ASSERT_TRUE(playing);
    EXPECT_EQ(read().title, "Now");
    playing.reset();  // the player quits
    // When the playing player leaves the bus, the paused one is current again.
    EXPECT_EQ(read().title, "Later");
}

// MPRIS players on one connection that hold every call until `count` calls have come in
// (by default, one per name), then answer them all: "Playing", titled by the name called.
// Players asked one after another never get there in time; players asked together all
// answer. With a count never reached, they never answer.
class GatedPlayers {
public:
    // A count of 0 stands for one call per name, and SIZE_MAX makes a gate that never opens; the
    // constructor blocks until the thread has tried to register the object and own every name.
    GatedPlayers(const std::string& address, std::vector<std::string> suffixes, std::size_t count = 0)
        : count_(count ? count : suffixes.size()), thread_([this, address, suffixes] { run(address, suffixes); }) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ready_.has_value(); });
    }
    ~GatedPlayers() {
        auto quit = [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        };
        // The quit is run on the players' own context, so the loop stops from its own thread; join
        // then waits for run to free what it created.
        g_main_context_invoke(context_, quit, loop_);
        thread_.join();
    }
    bool ready() const { return ready_.value_or(false); }

private:
    void run(const std::string& address, const std::vector<std::string>& suffixes) {
        // The context is made the thread default before connecting, so the connection's calls are
        // dispatched on this loop and not on the main context.
        g_main_context_push_thread_default(context_);
        GDBusConnection* c = test::connect_to_bus(address);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.mpris.MediaPlayer2.Player'>"
            "<property name='PlaybackStatus' type='s' access='read'/></interface></node>", nullptr);
        // Without a property getter, GetAll comes to the method handler.
        static const GDBusInterfaceVTable vtable{&GatedPlayers::called, nullptr, nullptr, {}};
        // When the connection, the node or the registration fails, ok stays false and no name is
        // requested; ready() then reports false.
        bool ok = c && node &&
                  g_dbus_connection_register_object(c, "/org/mpris/MediaPlayer2", node->interfaces[0], &vtable, this,
                                                    nullptr, nullptr) != 0;
        for (const auto& suffix : suffixes) {
            if (!ok) break;
            // Each name is requested synchronously, and any failure ends the loop and leaves the
            // object not ready.
            GVariant* owned = g_dbus_connection_call_sync(
                c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", ("org.mpris.MediaPlayer2." + suffix).c_str(), 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            ok = owned != nullptr;
            if (owned) g_variant_unref(owned);
        }
        {
            std::lock_guard lock(mutex_);
            ready_ = ok;
            changed_.notify_all();
        }
        // Runs until the destructor's quit; invocations still held at that point are released
        // unanswered.
        g_main_loop_run(loop_);
        for (auto* invocation : held_) g_object_unref(invocation);
        if (node) g_dbus_node_info_unref(node);
        if (c) g_object_unref(c);
        g_main_context_pop_thread_default(context_);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    static void called(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                       GDBusMethodInvocation* invocation, gpointer data) {
        // Every call is held, whatever its method; only the arrival of the count-th call releases
        // all the held ones at once.
        auto* self = static_cast<GatedPlayers*>(data);
        self->held_.push_back(invocation);
        if (self->held_.size() < self->count_) return;
        for (auto* held : std::exchange(self->held_, {})) {
            // All names share one connection and one object, so the destination bus name tells
            // which name was asked, and that name becomes the title.
            const std::string title = g_dbus_message_get_destination(g_dbus_method_invocation_get_message(held));
            g_dbus_method_invocation_return_value(
                held, g_variant_new_parsed("({'PlaybackStatus': <'Playing'>, 'Metadata': <{'xesam:title': <%s>}>},)",
                                           title.c_str()));
        }
    }

    std::size_t count_;
    GMainContext* context_ = g_main_context_new();
    GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
    std::vector<GDBusMethodInvocation*> held_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<bool> ready_;
    // Declared last, so the thread starts only after every other member, the context and the loop
    // included, is initialised.
    std::thread thread_;
};

TEST_F(MprisPlayersTest, PlayersAreAskedTogether) {
    GatedPlayers gated(bus_->address(), {"a", "b", "c", "d"});
    ASSERT_TRUE(gated.ready());
    // players_ is captured by value, so the backend outlives the test if the read hangs on its
    // detached thread.
    auto current = within(20s, [players = players_] { return players->current(); });
    ASSERT_TRUE(current);
    ASSERT_TRUE(current->ok()) << current->error();
    ASSERT_TRUE(current->value());
    // The four names answer only once all four are asked; since all of them play, the first name
    // in sort order, "a", is current.
    EXPECT_EQ(current->value()->title, "org.mpris.MediaPlayer2.a");
}

// A player that answers badly, sorting first and claiming to play, is left out for the
// one that plays.
TEST_F(MprisPlayersTest, APlayerThatAnswersBadlyIsLeftOut) {
    auto good = player("zzgood", "Playing", "Good");
    ASSERT_TRUE(good);
    const struct {
        const char* name;
        const char* properties;
    } bad[] = {
        {"metadata that is not a dictionary", "{'PlaybackStatus': <'Playing'>, 'Metadata': <'garbage'>}"},
        {"a title that is not text", "{'PlaybackStatus': <'Playing'>, 'Metadata': <{'xesam:title': <42>}>}"},
        {"artists that are not text", "{'PlaybackStatus': <'Playing'>, 'Metadata': <{'xesam:artist': <[1, 2]>}>}"},
        {"no playback status", "{'Metadata': <{'xesam:title': <'Ghost'>}>}"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        // a_bad sorts before zzgood, and each bad variant gets a fresh fake player; the previous
        // one quits at the end of its iteration.
        auto p = FakePlayer::start(bus_->address(), "a_bad");
        ASSERT_TRUE(p);
        ASSERT_TRUE(p->add("org.mpris.MediaPlayer2.Player", b.properties));
        EXPECT_EQ(read(), (MediaSnapshot{"Good", "Band, Guest", "zzgood", true, std::nullopt, std::nullopt}));
    }
}

// Forty names that sort first and never answer: the player behind them is still found,
// within the one limit every name gets together.
TEST_F(MprisPlayersTest, APlayerIsFoundHoweverManyNamesComeFirst) {
    std::vector<std::string> silent;
    for (int i = 0; i < 40; ++i) silent.push_back("a" + std::to_string(100 + i));
    // Forty names that never answer, because the gate's count can never be reached.
    GatedPlayers never(bus_->address(), silent, SIZE_MAX);
    ASSERT_TRUE(never.ready());
    auto good = player("zzgood", "Playing", "Good");
    ASSERT_TRUE(good);
    auto current = within(20s, [players = players_] { return players->current(); });
    ASSERT_TRUE(current);
    ASSERT_TRUE(current->ok()) << current->error();
    ASSERT_TRUE(current->value());
    // The 20 s limit guards the test itself; the backend must find "Good" without waiting on each
    // silent name in turn.
    EXPECT_EQ(current->value()->title, "Good");
}

TEST(MprisPlayers, ASilentBusFailsWithinTheLimit) {
    auto silent = SilentSocket::start();
    ASSERT_TRUE(silent);
    std::shared_ptr<MediaPlayers> players = make_mpris_players("unix:path=" + silent->path().string());
    // The bus is read twice, so a second read after a failed first one must also return within the
    // limit.
    for (int read = 0; read < 2; ++read) {
        auto current = within(20s, [players] { return players->current(); });
        ASSERT_TRUE(current) << "read " << read << " still waits for the bus";
        EXPECT_FALSE(current->ok());
    }
}

TEST(MprisPlayers, WithoutASessionBusTheReasonIsReported) {
    auto players = make_mpris_players("unix:path=/nonexistent/mirovane-test/bus");
    auto current = players->current();
    ASSERT_FALSE(current.ok());
    // A bus path with nothing behind it fails at once, with a reason that is not empty.
    EXPECT_FALSE(current.error().empty());
}

}  // namespace
}  // namespace mirovane
