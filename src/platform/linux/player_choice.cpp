#include "platform/linux/player_choice.h"

#include <tuple>

namespace mirovane {

namespace {

int status_rank(PlaybackStatus status) {
    if (status == PlaybackStatus::Playing) return 0;
    if (status == PlaybackStatus::Paused) return 1;
    return 2;
}

}  // namespace

bool state_reads(const MediaSessionInfo& info) { return info.status && info.title && info.artist; }

std::optional<std::size_t> choose_player(const std::vector<PlayerAnswer>& players) {
    std::optional<std::size_t> chosen;
    auto key = [&](std::size_t i) {
        const MediaSessionInfo& info = players[i].info;
        return std::make_tuple(status_rank(*info.status), info.title->empty(), std::string_view(players[i].name));
    };
    for (std::size_t i = 0; i < players.size(); ++i) {
        if (!state_reads(players[i].info)) continue;
        if (!chosen || key(i) < key(*chosen)) chosen = i;
    }
    return chosen;
}

}  // namespace mirovane
