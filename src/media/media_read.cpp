/*
 * Reads the default output device and the current media player, where each can fail on its own,
 * and folds both into one snapshot. read_media_snapshot collects the raw values and each source's
 * error, compose_snapshot decides which fields may appear, and volume_percent converts the level.
 */
#include "media/media_read.h"

#include <cmath>

#include "media/media_app_name.h"

namespace mirovane {

std::uint8_t volume_percent(float scalar) {
    const float percent = std::round(scalar * 100.0f);
    // A scalar of 0.004 gives 0.4, which rounds to 0; negative levels and NaN also stop here, so
    // the cast never sees them.
    if (std::isnan(percent) || percent <= 0.0f) return 0;
    // A scalar of 3.0 gives 300, which is clamped to 255 so the cast stays in range.
    if (percent >= 255.0f) return 255;
    return static_cast<std::uint8_t>(percent);
}

MediaSnapshot compose_snapshot(AudioEndpoint* endpoint, const std::optional<MediaSessionInfo>& info) {
    MediaSnapshot snap;
    if (endpoint) {
        if (auto scalar = endpoint->master_scalar()) snap.volume = volume_percent(*scalar);
        snap.muted = endpoint->muted();
    }
    if (!info || !info->title || info->title->empty() || !info->artist) return snap;
    snap.title = *info->title;
    if (!info->artist->empty()) snap.artist = *info->artist;
    // Without a source app id, the title and artist are kept, but app and playing stay unknown.
    if (!info->source_app_id) return snap;
    snap.app = media_app_name(*info->source_app_id);
    if (info->status) snap.playing = *info->status == PlaybackStatus::Playing;
    return snap;
}

MediaRead read_media_snapshot(AudioOutput* audio, MediaPlayers* players) {
    MediaRead read;
    std::unique_ptr<AudioEndpoint> endpoint;
    if (audio) {
        auto found = audio->default_endpoint();
        if (found) {
            endpoint = std::move(*found);
        } else {
            read.audio_error = found.error();
        }
    }
    std::optional<MediaSessionInfo> info;
    if (players) {
        auto current = players->current();
        if (current) {
            info = std::move(*current);
        } else {
            read.players_error = current.error();
        }
    }
    read.snapshot = compose_snapshot(endpoint.get(), info);
    return read;
}

}  // namespace mirovane
