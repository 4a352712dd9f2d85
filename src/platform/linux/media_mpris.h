#pragma once
// Now-playing state from MPRIS players.
#include <memory>
#include <optional>
#include <string>

#include "platform/media_players.h"

namespace mirovane {

// MPRIS players on the session bus (GDBus); defined by mirovane_media_mpris.
// `bus_address` in place of the session bus's own address.
std::unique_ptr<MediaPlayers> make_mpris_players(std::optional<std::string> bus_address = std::nullopt);

}  // namespace mirovane
