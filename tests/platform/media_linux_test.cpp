// The real sound-server and media-player backends against a PulseAudio daemon with a null
// sink and a fake MPRIS player on a private bus, both started by the test.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "media/endpoint_volume.h"
#include "media/media_read.h"
#include "platform/audio_output.h"
#include "platform/media_players.h"
#include "support/dbus_bus.h"
#include "support/fake_player.h"
#include "support/pulse_server.h"

namespace mirovane {
namespace {

using test::DbusBus;
using test::FakePlayer;
using test::PulseServer;

std::unique_ptr<PulseServer> start_pulse() {
    auto pulse = PulseServer::start();
    if (!pulse) ADD_FAILURE() << "no PulseAudio daemon";
    return pulse;
}

MediaSnapshot read_volume(AudioOutput& audio) { return read_media_snapshot(&audio, nullptr).snapshot; }

// The front left and right levels of the default sink as pactl shows them ("80%").
std::pair<std::string, std::string> channel_levels(const PulseServer& pulse) {
    const std::string text = pulse.pactl("get-sink-volume @DEFAULT_SINK@");
    auto level = [&](const char* channel) {
        std::smatch m;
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
    pulse->pactl("set-sink-volume @DEFAULT_SINK@ 40% 20%");
    volume.set_volume(80);
    EXPECT_EQ(pulse->pactl("get-sink-mute @DEFAULT_SINK@"), "Mute: no\n");
    const std::string level = pulse->pactl("get-sink-volume @DEFAULT_SINK@");
    EXPECT_NE(level.find("front-left: 52429 /  80%"), std::string::npos) << level;
    EXPECT_NE(level.find("front-right: 26214 /  40%"), std::string::npos) << level;

    volume.set_volume(150);
    EXPECT_EQ(read_volume(*audio), (MediaSnapshot{.volume = 100, .muted = false}));
    volume.set_volume(0);
    EXPECT_EQ(read_volume(*audio), (MediaSnapshot{.volume = 0, .muted = false}));
}

// At level 0 every channel reads 0: the balance a later level gets is the last one seen.
TEST(PulseAudioOutput, TheBalanceSurvivesLevelZeroAndMute) {
    auto pulse = start_pulse();
    ASSERT_TRUE(pulse);
    const struct {
        const char* name;
        const char* start;                  // both channels, as pactl takes them
        std::vector<std::string> steps;     // "set N": a volume request; anything else: pactl outside
        const char* left;
        const char* right;
    } cases[] = {
        {"requests through 0", "150% 75%", {"set 0", "set 255"}, "100%", "50%"},
        {"muted at 0", "40% 20%", {"set 0", "set-sink-mute @DEFAULT_SINK@ 1", "set 60"}, "60%", "30%"},
        {"0 set outside after a read", "40% 20%", {"read", "set-sink-volume @DEFAULT_SINK@ 0%", "set 80"}, "80%", "40%"},
        {"a new balance replaces the old", "40% 20%", {"set 0", "set-sink-volume @DEFAULT_SINK@ 10% 30%", "set 0", "set 90"},
         "30%", "90%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh backend each time, as a fresh helper would have.
        auto audio = std::shared_ptr<AudioOutput>(make_pulse_audio_output(pulse->server()));
        EndpointVolume volume(audio);
        pulse->pactl(std::string("set-sink-volume @DEFAULT_SINK@ ") + c.start);
        for (const auto& step : c.steps) {
            if (step.starts_with("set ")) {
                volume.set_volume(static_cast<std::uint8_t>(std::stoi(step.substr(4))));
            } else if (step == "read") {
                (void)read_volume(*audio);
            } else {
                pulse->pactl(step);
            }
        }
        EXPECT_EQ(channel_levels(*pulse), (std::pair<std::string, std::string>{c.left, c.right}));
    }
}

TEST(PulseAudioOutput, AnUnreachableServerFailsAtOnceWithTheReason) {
    auto audio = make_pulse_audio_output("unix:/nonexistent/mirovane-test/native");
    auto endpoint = audio->default_endpoint();
    ASSERT_FALSE(endpoint.ok());
    EXPECT_EQ(endpoint.error(), "Connection refused");
    EndpointVolume(std::move(audio)).set_volume(50);  // dropped without a fuss
}

class MprisPlayersTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = DbusBus::start();
        ASSERT_TRUE(bus_);
        players_ = make_mpris_players(bus_->address());
    }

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

    MediaSnapshot read() { return read_media_snapshot(nullptr, players_.get()).snapshot; }

    std::unique_ptr<DbusBus> bus_;
    std::unique_ptr<MediaPlayers> players_;
};

TEST_F(MprisPlayersTest, ReadsThePlayersStateAndFollowsItsChanges) {
    EXPECT_EQ(players_->current().value(), std::nullopt);  // no player yet
    auto p = player("fakeplayer.instance42", "Playing", "Song Ä");
    ASSERT_TRUE(p);
    // Without a desktop entry the bus name names the app, without its instance part.
    EXPECT_EQ(read(), (MediaSnapshot{"Song Ä", "Band, Guest", "fakeplayer", true, std::nullopt, std::nullopt}));
    ASSERT_TRUE(p->add("org.mpris.MediaPlayer2", "{'DesktopEntry': <'org.example.FakePlayer'>}"));
    ASSERT_TRUE(p->set("PlaybackStatus", "'Paused'"));
    EXPECT_EQ(read(), (MediaSnapshot{"Song Ä", "Band, Guest", "FakePlayer", false, std::nullopt, std::nullopt}));
    ASSERT_TRUE(p->set("Metadata", "{'xesam:title': <'Next'>}"));
    EXPECT_EQ(read(), (MediaSnapshot{.title = "Next", .app = "FakePlayer", .playing = false}));
}

TEST_F(MprisPlayersTest, APlayingPlayerComesBeforePausedAndStoppedOnes) {
    auto stopped = player("a_stopped", "Stopped", "Old");
    auto paused = player("b_paused", "Paused", "Later");
    ASSERT_TRUE(stopped && paused);
    EXPECT_EQ(read().title, "Later");
    auto playing = player("c_playing", "Playing", "Now");
    ASSERT_TRUE(playing);
    EXPECT_EQ(read().title, "Now");
    playing.reset();  // the player quits
    EXPECT_EQ(read().title, "Later");
}

TEST(MprisPlayers, WithoutASessionBusTheReasonIsReported) {
    auto players = make_mpris_players("unix:path=/nonexistent/mirovane-test/bus");
    auto current = players->current();
    ASSERT_FALSE(current.ok());
    EXPECT_FALSE(current.error().empty());
}

}  // namespace
}  // namespace mirovane
