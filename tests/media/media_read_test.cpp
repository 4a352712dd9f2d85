// Building the now-playing state from what the output device and the player answer, and
// applying volume requests.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "media/endpoint_volume.h"
#include "media/media_app_name.h"
#include "media/media_read.h"
#include "platform/fake/fake_audio_output.h"
#include "platform/fake/fake_media_players.h"

namespace mirovane {
namespace {

// The cases pin down media_app_name. The part after the last '!' wins ("x!y!z.exe" gives "z").
// Only a lower-case ".exe" is cut, and only once ("a.exe.exe" gives "exe", "PLAYER.EXE" gives
// "EXE"). Then the last dot-separated part is kept, an underscore tail is dropped, and empty stays
// empty.
TEST(MediaAppName, KeepsTheShortName) {
    const struct {
        const char* id;
        const char* name;
    } cases[] = {
        {"Vendor.Player_1a2b3c!App", "App"},
        {"Vendor.Player_1a2b3c", "Player"},
        {"player.exe", "player"},
        {"PLAYER.EXE", "EXE"},
        {"a.exe.exe", "exe"},
        {"x!y!z.exe", "z"},
        {"org.example.FakePlayer", "FakePlayer"},
        {"firefox", "firefox"},
        {"", ""},
    };
    // Streaming the id after the check names the failing case in the report.
    for (const auto& c : cases) EXPECT_EQ(media_app_name(c.id), c.name) << c.id;
}

// The scalar is scaled by 100 and rounded half away from zero: 0.375 gives 37.5, which becomes 38,
// and 0.0049 gives 0.49, which becomes 0. Negatives and NaN give 0. The top is clamped at 255, not
// at 100, so 3.0 gives 255.
TEST(VolumePercent, RoundsHalfAwayFromZeroAndSaturates) {
    const struct {
        float scalar;
        int percent;
    } cases[] = {
        {0.375f, 38}, {0.0049f, 0}, {0.37f, 37}, {1.0f, 100}, {0.0f, 0},
        {-0.5f, 0},   {3.0f, 255},  {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(volume_percent(c.scalar), c.percent) << c.scalar;
}

// The app id shortens to "FakePlayer" through media_app_name, which is why the expected snapshots
// below carry that name.
MediaSessionInfo playing(std::string title, std::string artist) {
    return {std::move(title), std::move(artist), "org.example.FakePlayer", PlaybackStatus::Playing};
}

// Title and artist stand or fall together. An empty title or an unreadable artist drops every
// player field. An empty artist drops only the artist. An unreadable app id or status leaves
// `playing` absent rather than false.
TEST(ComposeSnapshot, FollowsWhatCouldBeRead) {
    FakeAudioOutput device;
    device.set({.scalar = 0.25f, .muted = true});
    // value() needs the fake to have a default endpoint, which it has here because `missing` is
    // not set.
    auto endpoint = device.default_endpoint().value();
    const std::optional<std::string> none;
    MediaSessionInfo paused = playing("Song", "Band");
    paused.status = PlaybackStatus::Paused;
    MediaSessionInfo no_status = playing("Song", "Band");
    no_status.status.reset();
    MediaSessionInfo no_app = playing("Song", "Band");
    no_app.source_app_id.reset();
    MediaSessionInfo unreadable_artist = playing("Song", "Band");
    unreadable_artist.artist.reset();

    // A null endpoint stands for "no output device", so only the player's fields can appear.
    const struct {
        const char* name;
        AudioEndpoint* endpoint;
        std::optional<MediaSessionInfo> info;
        MediaSnapshot expected;
    } cases[] = {
        {"no device, no player", nullptr, std::nullopt, {}},
        {"device only", endpoint.get(), std::nullopt, {.volume = 25, .muted = true}},
        {"everything", endpoint.get(), playing("Song", "Band"),
         {"Song", "Band", "FakePlayer", true, std::uint8_t{25}, true}},
        {"empty title hides the rest", nullptr, playing("", "Band"), {}},
        {"empty artist is absent", nullptr, playing("Song", ""), {.title = "Song", .app = "FakePlayer", .playing = true}},
        {"unreadable artist hides the title", nullptr, unreadable_artist, {}},
        {"unreadable app id", nullptr, no_app, {.title = "Song", .artist = "Band"}},
        {"paused", nullptr, paused, {"Song", "Band", "FakePlayer", false, std::nullopt, std::nullopt}},
        {"unreadable status", nullptr, no_status, {.title = "Song", .artist = "Band", .app = "FakePlayer"}},
    };
    // The device gives 0.25, which becomes volume 25, and muted true in every case that passes its
    // endpoint.
    for (const auto& c : cases) EXPECT_EQ(compose_snapshot(c.endpoint, c.info), c.expected) << c.name;
}

// When neither level nor mute can be read, both stay absent instead of defaulting to 0 or false.
TEST(ComposeSnapshot, UnreadableLevelOrMuteStayAbsent) {
    FakeAudioOutput device;
    device.set({.scalar = std::nullopt, .muted = std::nullopt});
    auto endpoint = device.default_endpoint().value();
    EXPECT_EQ(compose_snapshot(endpoint.get(), std::nullopt), MediaSnapshot{});
}

// Each source's error is reported on its own, and the failing source only empties its own fields,
// never the other's.
TEST(ReadMediaSnapshot, ReportsWhichSourceFailedAndKeepsTheOther) {
    FakeAudioOutput device;
    device.set({.missing = "Connection refused"});
    FakeMediaPlayers players;
    players.set(std::optional<MediaSessionInfo>(playing("Song", "Band")));
    auto read = read_media_snapshot(&device, &players);
    EXPECT_EQ(read.audio_error, "Connection refused");
    EXPECT_EQ(read.players_error, std::nullopt);
    EXPECT_EQ(read.snapshot, (MediaSnapshot{"Song", "Band", "FakePlayer", true, std::nullopt, std::nullopt}));

    device.set({.scalar = 1.0f, .muted = false});
    players.set(err("no bus"));
    read = read_media_snapshot(&device, &players);
    EXPECT_EQ(read.audio_error, std::nullopt);
    EXPECT_EQ(read.players_error, "no bus");
    EXPECT_EQ(read.snapshot, (MediaSnapshot{.volume = 100, .muted = false}));

    // Sources that are not used are simply absent.
    read = read_media_snapshot(nullptr, nullptr);
    // With no sources at all, the snapshot is empty and neither error is set.
    EXPECT_EQ(read.snapshot, MediaSnapshot{});
    EXPECT_FALSE(read.audio_error || read.players_error);
}

// Requests above 100 are capped, then divided by 100 (37 gives 0.37). Unmute is always sent first,
// even when the device is not muted. A refused unmute stops before the level is set, so it stays
// at the fake's starting 0.5. A refused level is still attempted and logged.
TEST(EndpointVolume, UnmutesFirstThenSetsTheCappedLevel) {
    const struct {
        const char* name;
        const char* missing;  // the device is gone with this text
        bool muted, refuse_mute, refuse_level;
        std::uint8_t request;
        std::vector<std::string> changes;
        float level_after;
    } cases[] = {
        {"150 is 100 percent", nullptr, true, false, false, 150, {"mute:0", "level:1.000000"}, 1.0f},
        {"0 still unmutes", nullptr, true, false, false, 0, {"mute:0", "level:0.000000"}, 0.0f},
        {"37", nullptr, false, false, false, 37, {"mute:0", "level:0.370000"}, 0.37f},
        {"refused unmute leaves the level", nullptr, true, true, false, 80, {"mute:0"}, 0.5f},
        {"refused level is ignored", nullptr, false, false, true, 80, {"mute:0", "level:0.800000"}, 0.5f},
        {"no device", "gone", false, false, false, 80, {}, 0.5f},
    };
    for (const auto& c : cases) {
        // A fresh device per case keeps one case's change log out of the next.
        auto device = std::make_shared<FakeAudioOutput>();
        FakeAudioOutput::Device setup;
        if (c.missing) setup.missing = c.missing;
        setup.muted = c.muted;
        setup.refuse_mute = c.refuse_mute;
        setup.refuse_level = c.refuse_level;
        device->set(setup);
        // A temporary EndpointVolume is enough, since its effect shows only on the shared device.
        EndpointVolume(device).set_volume(c.request);
        EXPECT_EQ(device->changes(), c.changes) << c.name;
        EXPECT_EQ(device->device().scalar, c.level_after) << c.name;
    }
}

}  // namespace
}  // namespace mirovane
