#pragma once
// Which of several media players the now-playing state follows. The desktop has no
// current player, and any process may claim a player's name and answer as it likes: only
// a player whose state reads takes part, and the order never depends on names alone.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/media_players.h"

namespace mirovane {

// One player's answer: its name on the bus and what it said, a field it said badly absent.
struct PlayerAnswer {
    std::string name;
    MediaSessionInfo info;
};

// Its state reads when its playback status and its title and artist (empty or not) read.
bool state_reads(const MediaSessionInfo& info);

// The first of those whose state reads: playing before paused before the rest, then one
// that names what it plays before one that does not, then by name. Nothing when no state reads.
std::optional<std::size_t> choose_player(const std::vector<PlayerAnswer>& players);

}  // namespace mirovane
