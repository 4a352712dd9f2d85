// Which player the now-playing state follows when several answer, some of them badly.
#include <gtest/gtest.h>

#include "platform/linux/player_choice.h"

namespace mirovane {
namespace {

MediaSessionInfo state(std::optional<PlaybackStatus> status, std::optional<std::string> title = "Song") {
    return {std::move(title), "Band", std::nullopt, status};
}

TEST(ChoosePlayer, ThePlayerWhoseStateReadsAndPlaysWins) {
    using enum PlaybackStatus;
    MediaSessionInfo no_artist = state(Playing);
    no_artist.artist.reset();
    const struct {
        const char* name;
        std::vector<PlayerAnswer> players;
        std::optional<std::size_t> chosen;
    } cases[] = {
        {"none", {}, std::nullopt},
        {"playing before paused before stopped, whatever the names",
         {{"a", state(Stopped)}, {"b", state(Paused)}, {"c", state(Playing)}}, 2},
        {"among equals, by name", {{"b", state(Playing)}, {"a", state(Playing)}}, 1},
        {"unreadable metadata is skipped, though it sorts first and plays",
         {{"a", state(Playing, std::nullopt)}, {"b", state(Playing, "Good")}}, 1},
        {"an unreadable artist too", {{"a", no_artist}, {"b", state(Paused)}}, 1},
        {"an unreadable status too", {{"a", state(std::nullopt)}, {"b", state(Stopped)}}, 1},
        {"a player that names what it plays first", {{"a", state(Playing, "")}, {"b", state(Playing, "Good")}}, 1},
        {"but playing with no title before paused with one", {{"a", state(Paused)}, {"b", state(Playing, "")}}, 1},
        {"nothing reads", {{"a", state(std::nullopt)}, {"b", state(Playing, std::nullopt)}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_player(c.players), c.chosen) << c.name;
}

}  // namespace
}  // namespace mirovane
