#pragma once
// One read of the now-playing and volume state. Blocking: a blocking-pool job.
#include <cstdint>
#include <optional>
#include <string>

#include "media/media_snapshot.h"
#include "platform/audio_output.h"
#include "platform/media_players.h"

namespace mirovane {

// A master volume scalar in percent: × 100 rounded half away from zero, saturated to
// 0..255; NaN gives 0.
std::uint8_t volume_percent(float scalar);

// The snapshot from what was read: the endpoint (null when there is none) gives volume and
// mute; the player's info, read step by step, gives the rest. A title that is empty or
// unreadable, or an artist that is unreadable, gives none of title, artist, app and playing.
MediaSnapshot compose_snapshot(AudioEndpoint* endpoint, const std::optional<MediaSessionInfo>& info);

struct MediaRead {
    MediaSnapshot snapshot;
    // Why a whole source could not be read; nothing when it answered (or is not used).
    std::optional<std::string> audio_error;
    std::optional<std::string> players_error;
};

// Never fails: what cannot be read stays absent. A null source counts as absent.
MediaRead read_media_snapshot(AudioOutput* audio, MediaPlayers* players);

}  // namespace mirovane
